// Compiles the devnet's contracts with solc-js, offline, and keeps the result in a cache keyed by the
// compiler version and the exact sources, so a start with unchanged sources loads JSON instead of compiling.
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, readdirSync, renameSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const contractsDir = join(root, 'contracts');
const cacheFile = join(root, '.cache', 'contracts.json');

function compilerInput() {
  const sources = {};
  for (const file of readdirSync(contractsDir).filter((f) => f.endsWith('.sol')).sort()) {
    sources[file] = { content: readFileSync(join(contractsDir, file), 'utf8') };
  }
  return {
    language: 'Solidity',
    sources,
    settings: {
      evmVersion: 'cancun',
      optimizer: { enabled: true, runs: 200 },
      outputSelection: { '*': { '*': ['abi', 'evm.bytecode.object', 'evm.deployedBytecode.object'] } },
    },
  };
}

// Imports resolve only inside node_modules packages; anything else is refused.
function findImport(path) {
  if (path.includes('..') || path.startsWith('/')) return { error: `refused import ${path}` };
  try {
    return { contents: readFileSync(require.resolve(path), 'utf8') };
  } catch {
    return { error: `not found: ${path}` };
  }
}

/// Returns { ContractName: { abi, bytecode, deployedBytecode } } for every contract under contracts/.
export function loadContracts({ force = false } = {}) {
  const solcPackage = require('solc/package.json');
  const input = compilerInput();
  const key = createHash('sha256').update(solcPackage.version).update(JSON.stringify(input)).digest('hex');
  if (!force && existsSync(cacheFile)) {
    try {
      const cached = JSON.parse(readFileSync(cacheFile, 'utf8'));
      if (cached.key === key) return cached.contracts;
    } catch {
      // An unreadable cache is rebuilt below.
    }
  }
  const solc = require('solc');
  const output = JSON.parse(solc.compile(JSON.stringify(input), { import: findImport }));
  const problems = (output.errors ?? []).filter((e) => e.severity === 'error' || e.type === 'Warning');
  if (problems.length) {
    throw new Error('contract compilation failed:\n' + problems.map((e) => e.formattedMessage).join('\n'));
  }
  const contracts = {};
  for (const file of Object.keys(input.sources)) {
    for (const [name, c] of Object.entries(output.contracts[file] ?? {})) {
      contracts[name] = {
        abi: c.abi,
        bytecode: '0x' + c.evm.bytecode.object,
        deployedBytecode: '0x' + c.evm.deployedBytecode.object,
      };
    }
  }
  mkdirSync(dirname(cacheFile), { recursive: true });
  const tmp = `${cacheFile}.${process.pid}.tmp`;
  writeFileSync(tmp, JSON.stringify({ key, compiler: solcPackage.version, contracts }));
  renameSync(tmp, cacheFile);
  return contracts;
}

/// The EntryPoint v0.6 artifact as published by the account-abstraction project.
export function loadEntryPointArtifact() {
  return require('@account-abstraction/contracts/artifacts/EntryPoint.json');
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const contracts = loadContracts({ force: process.argv.includes('--force') });
  for (const [name, c] of Object.entries(contracts)) {
    console.log(`${name}: ${(c.deployedBytecode.length - 2) / 2} bytes of runtime code`);
  }
}
