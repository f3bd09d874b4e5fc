#!/bin/bash
# Run by hand, not in CI: the dispatch engine against Debian's Postfix, a strict server, in a
# private instance on loopback high ports with the checks that refused mails from clients
# before: reject_non_fqdn_helo_hostname, smtpd_forbid_bare_newline, strict_8bitmime and
# smtpd_client_recipient_rate_limit on PORT; a message rate limit on PORT+1; and on PORT+2 an
# idle time limit of one second, so that at a pace of one mail in two seconds Postfix ends the
# session after every mail, as a server with a cap of one mail per connection does (Postfix has
# no such cap of its own). Needs root and the postfix package (apt-get install postfix; the
# system's own instance need not be configured or running).
#
#   tests/peers/postfix_check.sh BUILD_DIR [PORT]
set -eu
build=${1:?usage: postfix_check.sh BUILD_DIR [PORT]}
port=${2:-25870}
command -v postfix >/dev/null || { echo "postfix is not installed" >&2; exit 2; }

dir=$(mktemp -d /tmp/quillpost-postfix-XXXXXX)
cleanup() {
    postfix -c "$dir/etc" stop >/dev/null 2>&1 || true
    rm -rf "$dir"
}
trap cleanup EXIT INT TERM
chmod 755 "$dir" # the postfix user goes into it
mkdir -p "$dir/etc" "$dir/spool" "$dir/data"
chown postfix "$dir/data"

cat > "$dir/etc/main.cf" <<CONF
compatibility_level = 3.6
queue_directory = $dir/spool
data_directory = $dir/data
command_directory = /usr/sbin
daemon_directory = /usr/lib/postfix/sbin
meta_directory = /etc/postfix
shlib_directory = /usr/lib/postfix
mail_owner = postfix
setgid_group = postdrop
myhostname = postfix.test
mydomain = test
mydestination =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
maillog_file = $dir/maillog
maillog_file_prefixes = /tmp, /var
default_transport = discard:delivered
relay_transport = discard:delivered
smtpd_helo_required = yes
smtpd_helo_restrictions = reject_non_fqdn_helo_hostname, reject_invalid_helo_hostname
smtpd_forbid_bare_newline = yes
strict_8bitmime = yes
smtpd_client_recipient_rate_limit = 10
anvil_rate_time_unit = 8s
smtpd_client_event_limit_exceptions =
smtpd_relay_restrictions = permit_mynetworks, reject
CONF
cat > "$dir/etc/master.cf" <<CONF
127.0.0.1:$port inet n - n - - smtpd
127.0.0.1:$((port + 1)) inet n - n - - smtpd -o smtpd_client_message_rate_limit=3 -o smtpd_client_recipient_rate_limit=0
127.0.0.1:$((port + 2)) inet n - n - - smtpd -o smtpd_timeout=1s -o smtpd_client_recipient_rate_limit=0
cleanup   unix n - n - 0 cleanup
qmgr      unix n - n 300 1 qmgr
rewrite   unix - - n - - trivial-rewrite
bounce    unix - - n - 0 bounce
defer     unix - - n - 0 bounce
trace     unix - - n - 0 bounce
verify    unix - - n - 1 verify
flush     unix n - n 1000? 0 flush
proxymap  unix - - n - - proxymap
anvil     unix - - n - 1 anvil
scache    unix - - n - 1 scache
discard   unix - - n - - discard
postlog   unix-dgram n - n - 1 postlogd
CONF
postfix -c "$dir/etc" check
postfix -c "$dir/etc" start
for p in "$port" $((port + 1)) $((port + 2)); do
    for _ in $(seq 50); do
        (echo > /dev/tcp/127.0.0.1/"$p") 2>/dev/null && break
        sleep 0.1
    done
done

status=0
QP_POSTFIX_PORT=$port "$build/tests/sending/test_dispatch_engine" --gtest_filter='Postfix*' || status=$?
echo "--- Postfix log (smtpd and discard) ---"
grep -E "smtpd|discard" "$dir/maillog" | tail -40 || true
exit $status
