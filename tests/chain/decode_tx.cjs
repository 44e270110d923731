// Decodes a signed raw transaction with viem and prints its fields and recovered sender as JSON:
// an implementation independent of ours.
const { parseTransaction, recoverTransactionAddress } = require('viem');

(async () => {
  const raw = process.argv[2];
  const tx = parseTransaction(raw);
  const from = await recoverTransactionAddress({ serializedTransaction: raw });
  const out = {
    type: tx.type,
    chainId: tx.chainId,
    nonce: tx.nonce,
    to: tx.to,
    value: (tx.value ?? 0n).toString(),
    data: tx.data ?? '0x',
    gas: tx.gas.toString(),
    maxFeePerGas: tx.maxFeePerGas?.toString() ?? null,
    maxPriorityFeePerGas: tx.maxPriorityFeePerGas?.toString() ?? null,
    gasPrice: tx.gasPrice?.toString() ?? null,
    from,
  };
  process.stdout.write(JSON.stringify(out));
})().catch((e) => {
  process.stderr.write(String(e && e.stack || e));
  process.exit(1);
});
