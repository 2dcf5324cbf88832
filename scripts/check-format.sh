#!/bin/sh
# Fails when a C or C++ file of the tree differs from what clang-format makes of it.
set -eu
cd "$(dirname "$0")/.."
format=${CLANG_FORMAT:-clang-format-14}
git ls-files -z -- '*.c' '*.cpp' '*.h' | xargs -0 "$format" --dry-run --Werror
