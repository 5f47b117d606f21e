# Sourced by the bench scripts: one run of the app in a private home.
#   new_home [PREFIX]  sets $home to a new folder under /tmp (PREFIX, else tw-bench)
#   in_home CMD...     runs CMD with HOME and the XDG folders in $home and sync off
new_home() {
  home=$(mktemp -d "/tmp/${1:-tw-bench}.XXXXXX")
}
in_home() {
  HOME=$home XDG_DATA_HOME=$home/data XDG_STATE_HOME=$home/state XDG_CONFIG_HOME=$home/config \
    XDG_CACHE_HOME=$home/cache TIDEWICK_SYNC=off "$@"
}
