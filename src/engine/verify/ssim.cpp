// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ssim.h"

// Turns a row of four-sample pixels, RGBA or either kind of CMYK, into one luma value per pixel,
// so that rows of unlike layouts or depths can be compared. Each value is written by index, so
// *luma must already hold at least width elements.
void lumaOf(const uchar *row, qsizetype width, int sampleBytes, Layout layout, std::vector<double> *luma)
{
    const auto sample = [row, sampleBytes](qsizetype index) -> double {
        if (sampleBytes == 1) {
            return row[index];
        }
        // Copied out because a byte row promises no alignment for a quint16.
        quint16 value;
        std::memcpy(&value, row + index * 2, 2);
        // 65535 / 257 is 255, so both depths share one scale.
        return value / 257.0;
    };
    for (qsizetype x = 0; x < width; ++x) {
        const double s0 = sample(4 * x), s1 = sample(4 * x + 1), s2 = sample(4 * x + 2), s3 = sample(4 * x + 3);
        double r = 0, g = 0, b = 0;
        switch (layout) {
        case Layout::Rgba: {
            const double alpha = s3 / 255.0;
            r = s0 * alpha + 255.0 * (1 - alpha);
            g = s1 * alpha + 255.0 * (1 - alpha);
            b = s2 * alpha + 255.0 * (1 - alpha);
            break;
        }
        case Layout::Cmyk:
            // Samples count ink here: with none, 255 * 255 / 255 gives white.
            r = (255 - s0) * (255 - s3) / 255.0;
            g = (255 - s1) * (255 - s3) / 255.0;
            b = (255 - s2) * (255 - s3) / 255.0;
            break;
        case Layout::InvertedCmyk:
            r = s0 * s3 / 255.0;
            g = s1 * s3 / 255.0;
            b = s2 * s3 / 255.0;
            break;
        }
        (*luma)[size_t(x)] = 0.299 * r + 0.587 * g + 0.114 * b;
    }
}
