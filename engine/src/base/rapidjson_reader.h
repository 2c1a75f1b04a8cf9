// RapidJSON's SAX reader, included in one place.
//
// RapidJSON 1.1.0 (Debian 12) computes `stackTop_ + n` on its still-null
// parse stack before the first allocation (internal/stack.h, Stack::Reserve),
// which is undefined pointer arithmetic that every compiler we use turns into
// the intended comparison. Clang's pointer-overflow check reports it on the
// first value of every text, so that one check is switched off for
// RapidJSON's own functions; all other checks stay on, and our code keeps
// every check.
#ifndef VELTROSIA_BASE_RAPIDJSON_READER_H_
#define VELTROSIA_BASE_RAPIDJSON_READER_H_

#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif

#include <rapidjson/encodings.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#if defined(__clang__)
#pragma clang attribute pop
#endif

#endif  // VELTROSIA_BASE_RAPIDJSON_READER_H_
