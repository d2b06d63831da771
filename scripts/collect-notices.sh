#!/usr/bin/env bash
# Gathers the licence notices of the work of others that the programs carry
# into one folder with an "index.txt" for the Third-Party Licenses dialog:
#   - every shared library the given programs load (as ldd resolves them),
#     and the libraries they open at run time with theirs,
#   - files compiled in or copied beside the program (fonts, header-only code),
#   - the JavaScript packages of package-lock.json (all but development ones),
#   - the full texts of the common licences those notices refer to.
# Debian's copyright file of the package that installed each library or file
# is the notice; packages built from one source share one entry. A library or
# file that no package owns, or a package without a copyright file, fails the
# run: a notice that cannot be found must stop the build, not go missing.
#
# collect-notices.sh --out DIR [--program FILE]... [--library SONAME]...
#                    [--file FILE]...
#                    [--lock package-lock.json --modules node_modules]
set -euo pipefail
export LC_ALL=C

fail() {
  echo "collect-notices: $*" >&2
  exit 1
}

out=""
lock=""
modules=""
programs=()
opened=()
carried=()
while (($#)); do
  case "$1" in
  --out) out="$2" ;;
  --lock) lock="$2" ;;
  --modules) modules="$2" ;;
  --program) programs+=("$2") ;;
  --library) opened+=("$2") ;;
  --file) carried+=("$2") ;;
  *) fail "unknown argument $1" ;;
  esac
  shift 2 || fail "$1 needs a value"
done
[ -n "$out" ] || fail "--out is required"

# ---- the files to account for: carried files first, then the libraries ----

paths=()
for f in "${carried[@]}"; do
  [ -e "$f" ] || fail "$f is missing"
  paths+=("$f")
done
for p in "${programs[@]}"; do
  [ -x "$p" ] || fail "$p is not a program"
done
libraries=()
# A library opened at run time, by its name in the loader's cache: the file
# itself, then what it loads like a program's.
objects=("${programs[@]}")
if ((${#opened[@]})); then
  cache=$(ldconfig -p) || fail "ldconfig -p failed"
  for name in "${opened[@]}"; do
    lib=$(awk -v n="$name" '$1 == n && /x86-64/ { print $NF; exit }' <<<"$cache")
    [ -n "$lib" ] || lib=$(awk -v n="$name" '$1 == n { print $NF; exit }' <<<"$cache")
    [ -n "$lib" ] || fail "$name is not in the loader's cache"
    libraries+=("$lib")
    objects+=("$lib")
  done
fi
for p in "${objects[@]}"; do
  listing=$(ldd "$p") || fail "ldd $p failed"
  while read -r line; do
    case "$line" in
    *"=> not found"*) fail "$p: ${line%% *} is not found" ;;
    *"=> /"*) lib=${line#*=> } ;;
    /*) lib=$line ;;
    *) continue ;; # the kernel's vDSO: no file
    esac
    libraries+=("${lib% (0x*}")
  done <<<"$listing"
done
((${#libraries[@]} == 0)) || mapfile -t libraries < <(printf '%s\n' "${libraries[@]}" | sort -u)
paths+=("${libraries[@]}")

# The names dpkg may know a file by: merged /usr makes /lib and /usr/lib one
# folder, and a library's soname is usually a link to the file shipped.
# Worked out in the shell itself: a process per file is slow on a busy
# machine.
mapfile -t reals < <(readlink -f -- "${paths[@]}")
namesOf=()
queries=()
for i in "${!paths[@]}"; do
  names=()
  for v in "${paths[$i]}" "${reals[$i]}"; do
    names+=("$v")
    case "$v" in
    /usr/*) names+=("${v#/usr}") ;;
    *) names+=("/usr$v") ;;
    esac
  done
  printf -v "namesOf[$i]" '%s\n' "${names[@]}"
  queries+=("${names[@]}")
done

declare -A ownerOf=()
# One query for all: dpkg reads its whole file list at each call.
while IFS= read -r line; do
  case "$line" in
  diversion*) continue ;;
  esac
  pkg=${line%%: *}
  file=${line#*: }
  pkg=${pkg%%,*}
  ownerOf[$file]=${pkg%%:*}
done < <(dpkg-query -S "${queries[@]}" 2>/dev/null || true)

pkgs=()
ownerAt=()
declare -A seenPkg=()
for i in "${!paths[@]}"; do
  o=""
  while IFS= read -r v && [ -n "$v" ]; do
    if [ -n "${ownerOf[$v]:-}" ]; then
      o=${ownerOf[$v]}
      break
    fi
  done <<<"${namesOf[$i]}"
  [ -n "$o" ] || fail "no installed package owns ${paths[$i]}, so its licence is unknown"
  ownerAt[i]=$o
  if [ -z "${seenPkg[$o]:-}" ]; then
    seenPkg[$o]=1
    pkgs+=("$o")
  fi
done

# ---- packages grouped by their source ----

((${#pkgs[@]})) || fail "no program or file to account for"
mapfile -t pkgs < <(printf '%s\n' "${pkgs[@]}" | sort)
declare -A sourceOf=() versionOf=()
while IFS='|' read -r pkg source version; do
  [ -n "${sourceOf[$pkg]:-}" ] && continue
  sourceOf[$pkg]=$source
  versionOf[$pkg]=$version
done < <(dpkg-query -W -f='${Package}|${source:Package}|${Version}\n' "${pkgs[@]}")

sources=()
declare -A binariesOf=() sourceVersion=()
for pkg in "${pkgs[@]}"; do
  source=${sourceOf[$pkg]:-}
  [ -n "$source" ] || fail "dpkg knows no source of $pkg"
  if [ -z "${binariesOf[$source]:-}" ]; then
    sources+=("$source")
    sourceVersion[$source]=${versionOf[$pkg]}
  fi
  binariesOf[$source]+="$pkg "
done
# Carried files keep their order at the top; the libraries follow by name.
carriedSources=()
librarySources=()
declare -A isCarried=()
for ((i = 0; i < ${#carried[@]}; ++i)); do
  source=${sourceOf[${ownerAt[$i]}]}
  if [ -z "${isCarried[$source]:-}" ]; then
    isCarried[$source]=1
    carriedSources+=("$source")
  fi
done
for source in "${sources[@]}"; do
  [ -n "${isCarried[$source]:-}" ] || librarySources+=("$source")
done
((${#librarySources[@]} == 0)) || mapfile -t librarySources < <(printf '%s\n' "${librarySources[@]}" | sort)

# ---- writing the folder ----

# Written aside and put in place whole; a failure leaves the previous set.
work="$out.new"
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"
index="$work/index.txt"
: >"$index"

# Joins the arguments with ", " into $joined.
join() {
  joined=""
  local item
  for item in "$@"; do joined+="${joined:+, }$item"; done
}

# The "Upstream-Name" of a machine-readable copyright file ($1), else $2,
# into $upstream.
readUpstreamName() {
  upstream=$2
  local line
  while IFS= read -r line && [ -n "$line" ]; do
    case "$line" in
    Upstream-Name:*)
      line=${line#Upstream-Name:}
      line=${line#"${line%%[![:space:]]*}"}
      [ -z "$line" ] || upstream=$line
      return
      ;;
    esac
  done <"$1"
}

copyrights=()
for source in "${carriedSources[@]}" "${librarySources[@]}"; do
  read -r -a binaries <<<"${binariesOf[$source]}"
  join "${binaries[@]}"
  notice="$work/$source.txt"
  plural=""
  ((${#binaries[@]} == 1)) || plural=s
  printf 'Debian package%s %s, from the source package %s %s.\n' "$plural" "$joined" "$source" \
    "${sourceVersion[$source]}" >"$notice"
  # Packages of one source mostly share one text; each different one is kept.
  shown=()
  for b in "${binaries[@]}"; do
    copyright="/usr/share/doc/$b/copyright"
    [ -f "$copyright" ] || fail "$copyright is missing: $b's licence notice is unknown"
    same=""
    for s in "${shown[@]}"; do
      if cmp -s "$s" "$copyright"; then
        same=1
        break
      fi
    done
    [ -z "$same" ] || continue
    shown+=("$copyright")
    printf '\n==== %s ====\n\n' "$copyright" >>"$notice"
    cat "$copyright" >>"$notice"
  done
  copyrights+=("${shown[@]}")
  readUpstreamName "${shown[0]}" "$source"
  # "7:5.1.9-0+deb12u1" shows as "5.1.9".
  version=${sourceVersion[$source]#*:}
  title="$upstream ${version%-*}"
  [ "${binaries[*]}" = "$source" ] || title+=" ($joined)"
  printf '%s %s\n' "$source.txt" "$title" >>"$index"
done

# The JavaScript packages compiled into the program: every entry of the lock
# file that is not a development one.
if [ -n "$lock" ]; then
  [ -f "$lock" ] || fail "$lock is missing"
  [ -d "$modules" ] || fail "$modules is missing: run scripts/setup.sh"
  # npm writes the lock file with a fixed layout: one key per line, the
  # packages four spaces in.
  while IFS='|' read -r path version license dev; do
    [ "$dev" = true ] && continue
    name=${path##*node_modules/}
    dir="$modules/${path#node_modules/}"
    licenseFile=$(find "$dir" -maxdepth 1 -type f -iname 'licen[cs]e*' | sort | head -n 1)
    [ -n "$licenseFile" ] || fail "$dir has no licence file"
    file="npm-${name//\//-}.txt"
    file=${file//@/}
    {
      printf 'JavaScript package %s %s (%s), from npm.\n\n' "$name" "$version" "${license:-see below}"
      cat "$licenseFile"
    } >"$work/$file"
    printf '%s %s %s (JavaScript, %s)\n' "$file" "$name" "$version" "${license:-see text}" >>"$index"
  done < <(awk '
    function value(line) { sub(/^ *"[a-z]+": "/, "", line); sub(/",?$/, "", line); return line }
    /^    "node_modules\/[^"]*": \{$/ { if (p != "") print p "|" v "|" l "|" d;
                                        p = $1; gsub(/[":]/, "", p); v = l = d = ""; next }
    /^    [^ ]/ { if (p != "") print p "|" v "|" l "|" d; p = "" }
    p != "" && /^      "version": / { v = value($0) }
    p != "" && /^      "license": / { l = value($0) }
    p != "" && /^      "dev": true/ { d = "true" }
    END { if (p != "") print p "|" v "|" l "|" d }' "$lock")
fi

# The full texts the notices refer to by path (a reference may end a
# sentence; "GPL" is a link to the current version's text).
declare -A commonLicenses=()
if ((${#copyrights[@]})); then
  mapfile -t refs < <(grep -oh '/usr/share/common-licenses/[A-Za-z0-9._+-]*[A-Za-z0-9_+-]' \
    "${copyrights[@]}" | sort -u || true)
  existing=()
  for ref in "${refs[@]}"; do
    [ -f "$ref" ] && existing+=("$ref")
  done
  if ((${#existing[@]})); then
    mapfile -t realRefs < <(readlink -f -- "${existing[@]}")
    for real in "${realRefs[@]}"; do commonLicenses[${real##*/}]=$real; done
  fi
fi
if ((${#commonLicenses[@]})); then
  mapfile -t names < <(printf '%s\n' "${!commonLicenses[@]}" | sort)
  for name in "${names[@]}"; do
    cp "${commonLicenses[$name]}" "$work/license-$name.txt"
    printf '%s %s (full text)\n' "license-$name.txt" "$name" >>"$index"
  done
fi

rm -rf "$out"
mv "$work" "$out"
