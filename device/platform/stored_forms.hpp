// SPDX-License-Identifier: Apache-2.0
// The secrets a store keeps in their stored forms: each server's bind password, enciphered, and
// each monitoring account's test password, sealed; both under the device's key.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "device/platform/cipher.hpp"
#include "device/platform/store.hpp"

namespace device {

// Whether the store holds any stored form, which only its key can read.
bool has_stored_forms(Store& store);

// Every stored form re-enciphered from one key to the other, inside the caller's transaction:
// how many. One that cannot be (a damaged row) is left as it was, and `notices` names it.
std::size_t rekey_stored_forms(Store& store, const Cipher& from, const Cipher& to,
                               std::vector<std::string>& notices);

}  // namespace device
