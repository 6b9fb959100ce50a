# Sourced: start_xvfb [count] starts that many private X displays (one by default), exports
# DISPLAY as the first and ZENOR_DISPLAYS as all their numbers; stop_xvfb ends them.
# write_display_resources FILE writes them as ctest's resource file, one test per display.
start_xvfb() {
    if [ -n "${ZENOR_KEEP_DISPLAY:-}" ] && [ -n "${DISPLAY:-}" ]; then
        ZENOR_DISPLAYS=${ZENOR_DISPLAYS:-${DISPLAY#:}}
        export ZENOR_DISPLAYS
        return 0
    fi
    local count=${1:-1} number=90 started=()
    XVFB_PIDS=()
    while [ ${#started[@]} -lt "$count" ]; do
        while [ -e "/tmp/.X${number}-lock" ] || [ -e "/tmp/.X11-unix/X${number}" ]; do
            number=$((number + 1))
        done
        Xvfb ":${number}" -screen 0 1280x800x24 -nolisten tcp > /dev/null 2>&1 &
        XVFB_PIDS+=($!)
        started+=("$number")
        number=$((number + 1))
    done
    export DISPLAY=":${started[0]}"
    export ZENOR_DISPLAYS="${started[*]}"
    local display
    for display in "${started[@]}"; do
        for _ in $(seq 50); do
            [ -e "/tmp/.X11-unix/X${display}" ] && continue 2
            sleep 0.1
        done
        echo "Xvfb did not start on :${display}" >&2
        return 1
    done
}

stop_xvfb() {
    local pid
    for pid in ${XVFB_PIDS[@]+"${XVFB_PIDS[@]}"}; do
        kill "$pid" 2> /dev/null || true
        wait "$pid" 2> /dev/null || true
    done
    XVFB_PIDS=()
}

write_display_resources() {
    local file=$1 display entries=()
    for display in ${ZENOR_DISPLAYS}; do
        entries+=("{\"id\": \"${display}\", \"slots\": 1}")
    done
    (IFS=,; printf '{"version": {"major": 1, "minor": 0}, "local": [{"display": [%s]}]}\n' "${entries[*]}") > "$file"
}
