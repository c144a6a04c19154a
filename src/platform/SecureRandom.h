#pragma once

#include <cstddef>

// Fills `buffer` with `length` bytes from the kernel's secure random source
// (getrandom(2)), retried on interruption and short reads. False when the source failed;
// the buffer's contents are then not to be used.
bool fillSecureRandom(void* buffer, std::size_t length);
