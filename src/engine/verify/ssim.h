// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <vector>

#include <QtGlobal>

#include "decoder.h"

/// BT.601 luma of a row on a 0–255 scale; transparency is shown over white.
void lumaOf(const uchar *row, qsizetype width, int sampleBytes, Layout layout, std::vector<double> *luma);

/// Mean SSIM of two lumas over 8×8 windows set 4 pixels apart, fed a row at
/// a time: only two rows of 4×4 block sums are kept.
class Ssim
{
public:
    void beginFrame(qsizetype width)
    {
        m_blocks = width / 4;
        m_previous.assign(size_t(m_blocks), {});
        m_current.assign(size_t(m_blocks), {});
        m_haveBlockRow = false;
        m_rowInBlock = 0;
    }

    void addRow(const std::vector<double> &a, const std::vector<double> &b)
    {
        for (size_t x = 0; x < a.size(); ++x) {
            const Sums pixel{a[x], b[x], a[x] * a[x], b[x] * b[x], a[x] * b[x]};
            m_whole += pixel;
            ++m_pixels;
            if (x / 4 < size_t(m_blocks)) {
                m_current[x / 4] += pixel;
            }
        }
        if (++m_rowInBlock < 4) {
            return;
        }
        m_rowInBlock = 0;
        if (m_haveBlockRow) {
            for (qsizetype x = 0; x + 1 < m_blocks; ++x) {
                Sums window = m_previous[size_t(x)];
                window += m_previous[size_t(x + 1)];
                window += m_current[size_t(x)];
                window += m_current[size_t(x + 1)];
                m_total += similarity(window, 64);
                ++m_windows;
            }
        }
        m_haveBlockRow = true;
        std::swap(m_previous, m_current);
        m_current.assign(size_t(m_blocks), {});
    }

    /// Images too small for one window are measured as a whole.
    double score() const
    {
        return m_windows > 0 ? m_total / double(m_windows) : similarity(m_whole, double(m_pixels));
    }

private:
    struct Sums {
        double a = 0, b = 0, aa = 0, bb = 0, ab = 0;
        Sums &operator+=(const Sums &other)
        {
            a += other.a;
            b += other.b;
            aa += other.aa;
            bb += other.bb;
            ab += other.ab;
            return *this;
        }
    };

    static double similarity(const Sums &s, double n)
    {
        if (n <= 0) {
            return 1;
        }
        constexpr double c1 = (0.01 * 255) * (0.01 * 255);
        constexpr double c2 = (0.03 * 255) * (0.03 * 255);
        const double ma = s.a / n, mb = s.b / n;
        const double va = s.aa / n - ma * ma, vb = s.bb / n - mb * mb, covariance = s.ab / n - ma * mb;
        return (2 * ma * mb + c1) * (2 * covariance + c2) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
    }

    qsizetype m_blocks = 0;
    std::vector<Sums> m_previous;
    std::vector<Sums> m_current;
    bool m_haveBlockRow = false;
    int m_rowInBlock = 0;
    Sums m_whole;
    qint64 m_pixels = 0;
    double m_total = 0;
    qint64 m_windows = 0;
};
