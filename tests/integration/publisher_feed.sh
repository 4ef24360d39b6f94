# Sourced by the tests of talvane built for a test publisher (publisher_app),
# after page_probe.sh and with $notary set: a publisher key made by notary
# ($public_hex, for publisher_app's command line) and the folder $feed that
# publisher_app serves.
feed="$work/feed"
mkdir -p "$feed"
public_hex=$("$notary" keygen --out "$work/publisher.key" | sed -n 3p)
[[ "$public_hex" =~ ^[0-9a-f]{64}$ ]] || { echo "notary keygen printed no key: $public_hex"; exit 1; }

# sign_into NAME TEXT: the document and then its signature (a pass that
# pairs the new document with the old signature refetches, then retries).
sign_into() {
  printf '%s' "$2" > "$feed/$1.new"
  mv "$feed/$1.new" "$feed/$1"
  "$notary" sign --key "$work/publisher.key" "$feed/$1" > /dev/null
}
