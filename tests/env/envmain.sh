# The "run" entry of the private desktops (testenv.sh, waylandenv.sh):
#   env_main NAME run CMD...   NAME_start, CMD inside, NAME_stop; exits with CMD's code
# The stop also runs when CMD fails or the run is interrupted.
env_main() {
    local name=$1
    shift
    case "${1:-}" in
    run)
        shift
        "${name}_start" || {
            "${name}_stop"
            exit 1
        }
        trap "${name}_stop" EXIT
        trap 'exit 130' INT TERM
        "$@"
        exit $?
        ;;
    *)
        echo "usage: $0 run CMD..." >&2
        exit 2
        ;;
    esac
}
