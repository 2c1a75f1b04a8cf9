// Verification of an engine image payload from outside the process.
//
// One pass over the FlatBuffers buffer along the schema, in slot order, that
// checks everything a reader relies on: every offset, vtable, scalar, vector
// and string lies inside the buffer and is aligned (positions counted from
// the start of the payload; the data of 64-bit vectors on multiples of 8),
// strings are valid UTF-8 and end with their NUL byte, required fields are
// present, and three totals stay within their limits: 64 nested tables,
// `table_limit` tables visited (a table reached twice counts twice) and an
// apparent size of 2^31 bytes (the bytes the walk checks). The first failure
// ends the walk.
//
// An object that several references reach (the one selector of a rule for
// many hostnames, the domain list of a rule indexed under each of its
// domains) and whose check costs in proportion to its size is checked once:
// strings of 64 bytes or more, string vectors and rule domain lists that
// passed are remembered by position and kind (see `SharedKind` in
// verifier.h), and another reference to one costs, and counts in the
// apparent size, that reference alone. Every other object costs a bounded
// amount per reference. So the walk's work, and the apparent size, follow
// the payload's bytes: every image that the writers make passes, however
// much it shares.
//
// Beyond the FlatBuffers rules, the walk checks every invariant of the image
// writers that a reader relies on, so that an image that passes never makes
// a query fail: eight network lists; key and value vectors of equal length
// (both indexes of each list, the three hostname maps and the two class and
// id maps); text hash indexes of a power-of-two size; `DomainId` lists that
// ascend and stay below the length of `unique_domains_hashes`; a hostname in
// every rule whose mask (stored or default) has `hostname_anchor`; and
// stored scriptlet values that end in two lowercase hexadecimal digits after
// a call text that the argument splitter accepts. A table's invariants are
// checked when its fields have passed; the `DomainId` bound, at the end of
// the root (the walk meets the rules before `unique_domains_hashes`).
//
// Rule tables and string vectors, nearly all of an image, go first through
// a quick walk that checks the same things without recording errors: rule
// tables through a cache of their checked vtables, the apparent size summed
// per object and checked against the limit once. What it does not pass is
// walked again in full from the same totals, so the decision and the error
// reported are those of the full walk.
//
// Not checked, since no reader can fail on them: key order (searches over
// keys that do not ascend may miss entries), repeated keys of
// `hostname_index`, the vacant slots of text hash indexes (a lookup ends
// after n probes), the to-domain lists (never read), and the meaning of
// other texts and mask bits.
//
// Verification only reads the payload, allocates only the bitmaps of the
// objects it has checked (one bit per 4 payload bytes and shared kind,
// freed when it returns), and is safe to run on any
// thread. The walk itself lives in verifier.h, internal to the image layer; verification_observer.h
// lets a tool see what the walk meets.
#ifndef VELTROSIA_IMAGE_VERIFICATION_H_
#define VELTROSIA_IMAGE_VERIFICATION_H_

#include <cstdint>
#include <optional>
#include <span>

#include "image/verification_error.h"

namespace veltrosia {

class VerificationObserver;  // verification_observer.h

// Verifies `payload` (the bytes after the image header) as an `ImageRoot`
// buffer. Returns nullopt when it passes, else the first error.
std::optional<VerificationError> verify_image_root(std::span<const uint8_t> payload,
                                                   const VerifierOptions& options = {});

// Verifies `payload` as above, with the full walk (the quick walk of
// `options` is not taken), reporting to `observer` what it meets (see
// verification_observer.h). The same decision and error as without an
// observer.
std::optional<VerificationError> verify_image_root(std::span<const uint8_t> payload,
                                                   VerificationObserver& observer,
                                                   const VerifierOptions& options = {});

}  // namespace veltrosia

#endif  // VELTROSIA_IMAGE_VERIFICATION_H_
