# shellcheck shell=bash
# SPDX-FileCopyrightText: 2026 Pixtrim contributors
# SPDX-License-Identifier: BSD-2-Clause
#
# Sourced by tools/dev and tools/screenshot: a virtual X display and a picture
# of Pixtrim's window on it.

# Starts Xvfb on a free display number; sets DISPLAY and xvfb_pid.
start_xvfb() {
    local fifo number
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    # A session of its own: the X server handles Ctrl+C itself, and would go
    # before the programs that draw on it, which then print the errors of a
    # lost connection.
    setsid Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
    # shellcheck disable=SC2034 # for the caller, which ends it
    xvfb_pid=$!
    read -r number <"$fifo"
    rm -f "$fifo"
    export DISPLAY=":$number"
}

# Prints the id of Pixtrim's main window: the largest of its top-level windows.
main_window_id() {
    xwininfo -root -children 2>/dev/null |
        awk '/\("pixtrim" "pixtrim"\)/ {
                 split($0, geo, ")  "); split(geo[2], wh, "[x+]");
                 area = wh[1] * wh[2];
                 if (area > best) { best = area; id = $1 }
             }
             END { if (best > 2500) print id }'
}

# Waits up to 30 s for the window while process $1 lives; prints its id.
wait_for_main_window() {
    local pid=$1 id="" tries=0
    while [ -z "$id" ] && [ $tries -lt 300 ] && kill -0 "$pid" 2>/dev/null; do
        sleep 0.1
        tries=$((tries + 1))
        id=$(main_window_id)
    done
    [ -n "$id" ] && printf '%s\n' "$id"
}

# Writes window $1 as the PNG file $2.
capture_window() {
    xwd -silent -id "$1" | xwdtopnm 2>/dev/null | pnmtopng -compression 9 >"$2" 2>/dev/null
}
