# Sourced: start_xvfb [count] starts that many private X displays (one by default), exports
# DISPLAY as the first and ZENOR_DISPLAYS as all their numbers; stop_xvfb ends them (set its
# trap before start_xvfb, so that a display started before a failure is ended too).
# With several, each test process takes one of them for itself (tests/support/TestMain.cpp).
XVFB_PIDS=()

start_xvfb() {
    if [ -n "${ZENOR_KEEP_DISPLAY:-}" ] && [ -n "${DISPLAY:-}" ]; then
        unset ZENOR_DISPLAYS
        return 0
    fi
    local count=${1:-1} number=90 started=() pid ours
    while [ ${#started[@]} -lt "$count" ]; do
        while [ -e "/tmp/.X${number}-lock" ] || [ -e "/tmp/.X11-unix/X${number}" ]; do
            number=$((number + 1))
        done
        if [ "$number" -gt 200 ]; then
            echo "Xvfb found no free display number" >&2
            return 1
        fi
        Xvfb ":${number}" -screen 0 1280x800x24 -nolisten tcp > /dev/null 2>&1 &
        pid=$!
        XVFB_PIDS+=("$pid")
        # The display is ours once its lock names our server: another run starting at the same
        # moment may have taken the number, and then ours ends and the next number is tried.
        ours=""
        for _ in $(seq 50); do
            if [ "$(tr -d ' \n' 2> /dev/null < "/tmp/.X${number}-lock")" = "$pid" ] && [ -e "/tmp/.X11-unix/X${number}" ]; then
                ours=yes
                break
            fi
            kill -0 "$pid" 2> /dev/null || break
            sleep 0.1
        done
        if [ -n "$ours" ]; then
            started+=("$number")
        elif kill -0 "$pid" 2> /dev/null; then
            echo "Xvfb did not start on :${number}" >&2
            return 1
        else
            # Ours has ended: its number is not ours to stop later.
            unset 'XVFB_PIDS[-1]'
            if [ ! -e "/tmp/.X${number}-lock" ]; then
                echo "Xvfb ended at its start on :${number}" >&2
                return 1
            fi
        fi
        number=$((number + 1))
    done
    export DISPLAY=":${started[0]}"
    export ZENOR_DISPLAYS="${started[*]}"
}

stop_xvfb() {
    local pid
    for pid in ${XVFB_PIDS[@]+"${XVFB_PIDS[@]}"}; do
        kill "$pid" 2> /dev/null || true
        wait "$pid" 2> /dev/null || true
    done
    XVFB_PIDS=()
    unset ZENOR_DISPLAYS
}
