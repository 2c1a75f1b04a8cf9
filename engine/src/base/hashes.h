// The engine's fixed hashes.
//
// `Hash` (SeaHash with its standard seeds) and `fx_hash` (FxHash, version 2
// string form) are part of the image format: values of both are stored in
// images, so neither may change. Both are pure functions, independent of the
// platform's word size and byte order, and safe to call from any thread.
#ifndef VELTROSIA_BASE_HASHES_H_
#define VELTROSIA_BASE_HASHES_H_

#include <cstdint>
#include <string_view>

namespace veltrosia {

// 64-bit SeaHash of a text's UTF-8 bytes: the hash of tokens, hostnames,
// entities, domains and rule lines, and the checksum of image payloads.
using Hash = uint64_t;
// The low 32 bits of a `Hash`: the key of the network indexes.
using TokenKey = uint32_t;

// SeaHash of `bytes` with the default seeds.
Hash hash_text(std::string_view bytes);

inline TokenKey token_key(Hash hash) { return static_cast<TokenKey>(hash); }
inline TokenKey token_key_of(std::string_view bytes) { return token_key(hash_text(bytes)); }

// Incremental SeaHash: feeding bytes in any split gives the same value as
// `hash_text` of their concatenation.
class SeaHasher {
 public:
  SeaHasher();
  void write(std::string_view bytes);
  void write_u64(uint64_t value);
  void write_u32(uint32_t value);
  void write_u8(uint8_t value);
  Hash finish() const;

 private:
  void push_word(uint64_t word);

  uint64_t state_[4];
  uint64_t tail_ = 0;      // pending bytes, little-endian, `tail_len_` of them
  unsigned tail_len_ = 0;  // 0..7
  unsigned lane_ = 0;      // next state word to absorb into, 0..3
  uint64_t written_ = 0;   // total bytes fed
};

// FxHash (version 2 string form) of `bytes`: places keys in the image's
// open-addressing text indexes.
uint64_t fx_hash(std::string_view bytes);

}  // namespace veltrosia

#endif  // VELTROSIA_BASE_HASHES_H_
