// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

// svgo's default preset, less what changes more than the bytes: IDs that
// styles, scripts, <use> or the desktop's recolouring (id="current-color-scheme")
// reach; the colour-scheme <style> that inlining would dissolve; <desc>, which
// screen readers read; and spaces that are content, as in a glyph's unicode=" ".
// The viewBox and <title> stay, as the preset itself keeps them.
export default function preset(keepMetadata) {
    const overrides = {
        cleanupIds: false,
        inlineStyles: false,
        mergeStyles: false,
        removeDesc: false,
        cleanupAttrs: { newlines: true, trim: false, spaces: false },
    };
    if (keepMetadata) {
        // The licence and authorship: <metadata>, its RDF and Dublin Core, and comments.
        Object.assign(overrides, { removeMetadata: false, removeEditorsNSData: false, removeComments: false });
    }
    return {
        plugins: [{ name: 'preset-default', params: { overrides } }],
    };
}
