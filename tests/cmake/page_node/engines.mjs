// Every package of the given lock files that this machine installs must accept the Node running this
// check: under an older one the page's tool chain breaks (Playwright, for one, refuses to start).
// Usage: node engines.mjs <ui folder> <lock file>...; semver comes from the page's packages.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { resolve } from 'node:path';

const [ui, ...locks] = process.argv.slice(2);
const semver = createRequire(resolve(ui, 'package.json'))('semver');

// npm's reading of a package's `os` and `cpu`: a `!name` excludes, other names are the only ones allowed.
function allows(list, value) {
  if (!list) return true;
  const names = [list].flat();
  if (names.includes(`!${value}`)) return false;
  const only = names.filter((name) => !name.startsWith('!'));
  return only.length === 0 || only.includes(value);
}

const refusals = [];
for (const lock of locks) {
  const { packages } = JSON.parse(readFileSync(lock, 'utf8'));
  for (const [path, pkg] of Object.entries(packages)) {
    const range = pkg.engines?.node;
    if (!range || !allows(pkg.os, process.platform) || !allows(pkg.cpu, process.arch)) continue;
    if (!semver.satisfies(process.version, range)) {
      refusals.push(`${lock}: ${path || '(root)'} ${pkg.version ?? ''} needs Node ${range}`);
    }
  }
}
if (refusals.length > 0) {
  console.error(`Node ${process.version} (${process.execPath}) is too old for:\n  ${refusals.join('\n  ')}`);
  process.exit(1);
}
console.log(`Node ${process.version} (${process.execPath}) fits every package`);
