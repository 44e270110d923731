// SPDX-License-Identifier: MIT
pragma solidity ^0.8.24;

import {ERC20} from "@openzeppelin/contracts/token/ERC20/ERC20.sol";

/// The devnet's USDG. Its runtime code is copied to the token's fixed address, which carries no constructor
/// storage: name, symbol and decimals are therefore pure, and the minter is an immutable (part of the code).
contract Usdg is ERC20 {
    address public immutable minter;

    error NotMinter();

    constructor(address minter_) ERC20("", "") {
        minter = minter_;
    }

    function name() public pure override returns (string memory) {
        return "Global Dollar";
    }

    function symbol() public pure override returns (string memory) {
        return "USDG";
    }

    function decimals() public pure override returns (uint8) {
        return 6;
    }

    function mint(address to, uint256 amount) external {
        if (msg.sender != minter) revert NotMinter();
        _mint(to, amount);
    }
}
