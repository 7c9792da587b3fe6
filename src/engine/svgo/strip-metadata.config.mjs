// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

// What Pixtrim runs svgo with when "Keep metadata" is off.
import preset from './preset.mjs';

export default preset(false);
