#!/usr/bin/env bash
# Extracts the page's texts into the template (po/bq-wuq-pc-check-form.pot)
# and merges it into every language's file, for translators to work on: new
# texts come in untranslated, changed ones fuzzy, gone ones obsolete.
# Usage: scripts/update-catalogues.sh
set -euo pipefail
cd "$(dirname "$0")/.."

template=po/bq-wuq-pc-check-form.pot
xgettext --language=JavaScript --from-code=UTF-8 --keyword=N_ --keyword=_ \
  --add-comments=TRANSLATORS: --add-location=file --sort-output --no-wrap \
  --package-name=bq-wuq-pc-check-form --msgid-bugs-address= \
  --output="$template" page/script.js 2>/dev/null
shopt -s nullglob
for catalogue in po/*.po; do
  msgmerge --quiet --update --backup=none --no-wrap --sort-output "$catalogue" "$template"
done
