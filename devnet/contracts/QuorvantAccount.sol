// SPDX-License-Identifier: MIT
pragma solidity ^0.8.24;

import {IAccount} from "@account-abstraction/contracts/interfaces/IAccount.sol";
import {UserOperation} from "@account-abstraction/contracts/interfaces/UserOperation.sol";
import {ECDSA} from "@openzeppelin/contracts/utils/cryptography/ECDSA.sol";
import {MessageHashUtils} from "@openzeppelin/contracts/utils/cryptography/MessageHashUtils.sol";

/// A 2-of-3 smart account for EntryPoint v0.6. An operation is valid when its signature is two 65-byte
/// signatures, in either order, by two distinct shards out of A (device), B (co-signer) and C (recovery),
/// each over the EIP-191 personal-message digest of the UserOperation hash.
contract QuorvantAccount is IAccount {
    /// What the EntryPoint reads as "signature did not match"; it reports it as AA24.
    uint256 internal constant SIG_VALIDATION_FAILED = 1;

    address public immutable entryPoint;
    address public shardA;
    address public immutable shardB;
    address public immutable shardC;

    event ShardARotated(address indexed previousShardA, address indexed newShardA);

    error NotEntryPoint();

    modifier onlyEntryPoint() {
        if (msg.sender != entryPoint) revert NotEntryPoint();
        _;
    }

    constructor(address entryPoint_, address shardA_, address shardB_, address shardC_) {
        entryPoint = entryPoint_;
        shardA = shardA_;
        shardB = shardB_;
        shardC = shardC_;
    }

    receive() external payable {}

    function isOwner(address account) public view returns (bool) {
        return account != address(0) && (account == shardA || account == shardB || account == shardC);
    }

    function validateUserOp(UserOperation calldata userOp, bytes32 userOpHash, uint256 missingAccountFunds)
        external
        override
        onlyEntryPoint
        returns (uint256 validationData)
    {
        validationData = _checkSignatures(userOp.signature, userOpHash) ? 0 : SIG_VALIDATION_FAILED;
        if (missingAccountFunds != 0) {
            // The EntryPoint checks the deposit itself; a failed payment surfaces there as AA21.
            (bool paid,) = payable(msg.sender).call{value: missingAccountFunds}("");
            (paid);
        }
    }

    function execute(address target, uint256 value, bytes calldata data) external onlyEntryPoint {
        (bool ok, bytes memory result) = target.call{value: value}(data);
        if (!ok) {
            assembly {
                revert(add(result, 32), mload(result))
            }
        }
    }

    function rotateShardA(address newShardA) external onlyEntryPoint {
        emit ShardARotated(shardA, newShardA);
        shardA = newShardA;
    }

    function _checkSignatures(bytes calldata signature, bytes32 userOpHash) internal view returns (bool) {
        if (signature.length != 130) return false;
        bytes32 digest = MessageHashUtils.toEthSignedMessageHash(userOpHash);
        (address first, ECDSA.RecoverError e1,) = ECDSA.tryRecoverCalldata(digest, signature[0:65]);
        (address second, ECDSA.RecoverError e2,) = ECDSA.tryRecoverCalldata(digest, signature[65:130]);
        if (e1 != ECDSA.RecoverError.NoError || e2 != ECDSA.RecoverError.NoError) return false;
        return first != second && isOwner(first) && isOwner(second);
    }
}
