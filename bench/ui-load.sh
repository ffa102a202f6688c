#!/usr/bin/env bash
# The front end's load benchmark; bench/run calls every bench/*.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -d e2e/node_modules/playwright-core ] || (cd e2e && npm ci --no-audit --no-fund)
node bench/ui-load.mjs "${BUILD:-build}/tillora" ${SEED:+"$SEED"}
