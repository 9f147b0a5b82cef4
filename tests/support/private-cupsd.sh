# Sourced (POSIX sh) by the scripts that run a private cupsd: the
# configuration of a server that listens on one loopback port, keeps all it
# writes under its own root, takes file: devices and needs no login.
#
#   write_cupsd_conf ROOT PORT SERVERBIN DATADIR
#
# writes ROOT/conf/cupsd.conf and ROOT/conf/cups-files.conf; the spool,
# cache, state and log directories are ROOT/spool (with tmp), cache, state
# and log, which the caller makes.
write_cupsd_conf() {
  cat >"$1/conf/cupsd.conf" <<EOF
LogLevel debug
Listen 127.0.0.1:$2
Browsing Off
BrowseLocalProtocols none
DefaultAuthType None
DefaultEncryption Never
WebInterface No
PreserveJobHistory Yes
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  JobPrivateAccess all
  JobPrivateValues none
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
  cat >"$1/conf/cups-files.conf" <<EOF
FileDevice Yes
ServerRoot $1/conf
ServerBin $3
DataDir $4
RequestRoot $1/spool
TempDir $1/spool/tmp
CacheDir $1/cache
StateDir $1/state
AccessLog $1/log/access_log
ErrorLog $1/log/error_log
PageLog $1/log/page_log
EOF
}
