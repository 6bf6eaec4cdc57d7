# Sourced by the cases in this folder (it has no cmd file, so it is no case
# itself). The images are made by independent tools, mtools (mformat, mcopy,
# mmd, mshowfat) and dosfstools (mkfs.fat), and damaged here byte by byte.

missing=()
for tool in mformat mcopy mmd mshowfat; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
[ -x /usr/sbin/mkfs.fat ] || missing+=(mkfs.fat)
[ -x /usr/sbin/sfdisk ] || missing+=(sfdisk)
command -v ddrescuelog >/dev/null || missing+=(ddrescuelog)
if [ ${#missing[@]} -gt 0 ]; then
  echo "disk-image case: ${missing[*]} not installed (apt-get install mtools dosfstools fdisk gddrescue)" >&2
  exit 1
fi
# mtools: no configuration file, no geometry checks; times are local (UTC
# in the cases).
export MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null

# image_of_disk DIR IMAGE [KB]: a fresh floppy image (1440 KB unless told)
# holding the files of DIR in its root, with their modification times.
image_of_disk() {
  mformat -C -i "$2" -f "${3:-1440}" :: && mcopy -i "$2" -m "$1"/* ::
}

# images_of_set SET [KB]: SET/diskN/ -> diskN.img for every disk of the set.
images_of_set() {
  local disk
  for disk in "$1"/disk*; do
    image_of_disk "$disk" "$(basename "$disk").img" "${2:-1440}" || return 1
  done
}

# le16 IMAGE OFFSET: the little-endian word at OFFSET.
le16() {
  od -An -tu2 --endian=little -j "$2" -N 2 "$1" | tr -d ' '
}

# poke IMAGE OFFSET BYTE...: writes the bytes (decimal) at OFFSET.
poke() {
  local image=$1 offset=$2 byte bytes=
  shift 2
  for byte in "$@"; do bytes+=$(printf '\\x%02x' "$byte"); done
  printf "$bytes" | dd of="$image" bs=1 seek="$offset" conv=notrunc status=none
}

# clusters IMAGE NAME: the clusters of a file in the root, in chain order,
# as mshowfat gives them ("<2-5> <9>" -> "2 3 4 5 9").
clusters() {
  mshowfat -i "$1" "::$2" | grep -o '<[0-9-]*>' | tr -d '<>' |
    while IFS=- read -r first last; do seq "$first" "${last:-$first}"; done | tr '\n' ' '
}

# set_fat12 IMAGE CLUSTER VALUE: sets a FAT12 entry in every copy of the FAT.
set_fat12() {
  local image=$1 cluster=$2 value=$3
  local sector=$(le16 "$image" 11) reserved=$(le16 "$image" 14) per_fat=$(le16 "$image" 22)
  local copies=$(od -An -tu1 -j 16 -N 1 "$image" | tr -d ' ') copy
  for ((copy = 0; copy < copies; copy++)); do
    local at=$(((reserved + copy * per_fat) * sector + cluster + cluster / 2))
    local pair=$(le16 "$image" "$at")
    if ((cluster & 1)); then pair=$(((pair & 0x000F) | value << 4)); else pair=$(((pair & 0xF000) | value)); fi
    poke "$image" "$at" $((pair & 0xFF)) $((pair >> 8))
  done
}

# root_start IMAGE: the offset of the root directory; root_entries IMAGE:
# how many entries it has.
root_start() {
  local copies=$(od -An -tu1 -j 16 -N 1 "$1" | tr -d ' ')
  echo $((($(le16 "$1" 14) + copies * $(le16 "$1" 22)) * $(le16 "$1" 11)))
}
root_entries() { le16 "$1" 17; }

# show_root IMAGE: each entry of the root up to the end mark, its 11 name
# bytes as they are stored and its case-flags byte: "FILE00011  " 18h.
show_root() {
  local root=$(root_start "$1") entry
  for ((entry = 0; entry < $(root_entries "$1"); entry++)); do
    local at=$((root + entry * 32))
    [ "$(od -An -tu1 -j "$at" -N 1 "$1" | tr -d ' ')" = 0 ] && break
    printf '"%s" %02Xh\n' "$(dd if="$1" bs=1 skip="$at" count=11 status=none)" \
      "$(od -An -tu1 -j $((at + 12)) -N 1 "$1" | tr -d ' ')"
  done
}

# lower_root_names IMAGE: rewrites the 8.3 names in the root directory in
# lower case, byte for byte, as some tools leave them.
lower_root_names() {
  local root=$(root_start "$1") entry
  for ((entry = 0; entry < $(root_entries "$1"); entry++)); do
    local at=$((root + entry * 32)) name
    [ "$(od -An -tu1 -j "$at" -N 1 "$1" | tr -d ' ')" = 0 ] && break
    name=$(dd if="$1" bs=1 skip="$at" count=11 status=none | tr 'A-Z' 'a-z')
    printf '%s' "$name" | dd of="$1" bs=1 seek="$at" conv=notrunc status=none
  done
}
