#!/bin/sh
# SPDX-FileCopyrightText: 2026 Pixtrim contributors
# SPDX-License-Identifier: BSD-2-Clause
#
# Extracts the translatable strings, as KDE's tooling expects: $XGETTEXT and
# $podir come from the caller (tools/dev pot sets them).

# shellcheck disable=SC2046 # one word per file name, which have no spaces
$XGETTEXT $(find src -name '*.cpp' -o -name '*.h' -o -name '*.qml' | sort) -o "$podir/pixtrim.pot"
