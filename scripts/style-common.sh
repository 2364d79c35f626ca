# Sourced by scripts/format.sh and scripts/check-style.sh: what each formatter covers, and the tools themselves.
# C++ is every tracked source file (generated files are never tracked); Prettier and ESLint take their own file sets
# from .prettierignore and eslint.config.mjs.

# One clang-format version for everyone: another release lays out some lines differently.
if command -v clang-format-14 >/dev/null 2>&1; then
  clang_format=clang-format-14
else
  clang_format=clang-format
fi

cxx_files() {
  git ls-files -z -- '*.cpp' '*.hpp' '*.h' '*.c' '*.cc'
}

# The Node tools live in the root package; install them when missing or older than the lock file.
node_tools() {
  [[ -d node_modules ]] && [[ node_modules -nt package-lock.json ]] || npm ci --no-audit --no-fund
}
