#!/bin/sh
# SPDX-FileCopyrightText: 2026 Pixtrim contributors
# SPDX-License-Identifier: BSD-2-Clause
#
# Extracts the translatable strings, as KDE's tooling expects: $XGETTEXT and
# $podir come from the caller (tools/dev pot sets them).

# shellcheck disable=SC2046,SC2154 # file names have no spaces; the caller sets podir
$XGETTEXT $(find src -name '*.cpp' -o -name '*.h' -o -name '*.qml' | sort) -o "$podir/pixtrim.pot"
