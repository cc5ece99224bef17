#!/usr/bin/env bash
# Formats the native sources with clang-format (.clang-format) and the pages with Prettier
# (web/.prettierrc.json), and the Python window tests, benches and tools with black (pyproject.toml).
# With --check it changes nothing and fails, naming the files, when a
# file differs from its formatted form. Either way shellcheck looks over the shell scripts of
# scripts/ and .ci/, and what it finds fails the run.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
check=0
[[ "${1:-}" == "--check" ]] && check=1

if ! command -v clang-format >/dev/null; then
  echo "format: clang-format is missing (bash scripts/install-deps.sh --test installs it)" >&2
  exit 1
fi

if ! command -v black >/dev/null; then
  echo "format: black is missing (bash scripts/install-deps.sh --test installs it)" >&2
  exit 1
fi

if ! command -v shellcheck >/dev/null; then
  echo "format: shellcheck is missing (bash scripts/install-deps.sh --test installs it)" >&2
  exit 1
fi

status=0
# The shell scripts: scripts/*.sh and whatever of .ci/ starts as one.
scripts=()
while IFS= read -r f; do
  [[ $f == *.sh ]] || head -n1 "$f" | grep -qE '^#!.*\b(ba)?sh\b' && scripts+=("$f")
done < <(git ls-files -- 'scripts/*.sh' '.ci/*')
shellcheck "${scripts[@]}" || {
  echo "format: shellcheck found the problems above in the scripts" >&2
  status=1
}
mapfile -t native < <(git ls-files -- '*.cpp' '*.hpp' '*.h')
if ((check)); then
  differ=()
  for f in "${native[@]}"; do
    clang-format --style=file "$f" | cmp -s - "$f" || differ+=("$f")
  done
  if ((${#differ[@]})); then
    echo "format: these native files differ from clang-format's form (bash scripts/format.sh fixes them):" >&2
    printf '  %s\n' "${differ[@]}" >&2
    status=1
  fi
else
  clang-format --style=file -i "${native[@]}"
fi

mapfile -t python < <(git ls-files -- 'tests/*.py' 'bench/*.py' 'scripts/*.py' 'tools/*.py')
if ((${#python[@]})); then
  if ((check)); then
    if ! out=$(black --check "${python[@]}" 2>&1); then
      grep -E '^(would reformat|error)' <<<"$out" >&2
      echo "format: these Python files differ from black's form (bash scripts/format.sh fixes them)" >&2
      status=1
    fi
  else
    black --quiet "${python[@]}" || status=1
  fi
fi

if [[ -f web/package.json ]]; then
  # shellcheck source=scripts/node-env.sh
  source scripts/node-env.sh
  if ((check)); then
    (cd web && npx --no-install prettier --check --log-level warn .) || {
      echo "format: the pages' files above differ from Prettier's form (bash scripts/format.sh fixes them)" >&2
      status=1
    }
  else
    (cd web && npx --no-install prettier --write --log-level warn .) || status=1
  fi
fi
exit $status
