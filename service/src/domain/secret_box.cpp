/*
 * Encrypts secrets with XChaCha20-Poly1305 under a ring of master keys kept in a small text file,
 * one key per line. load or create starts libsodium and makes the ring; seal then uses the current
 * key and records its id, and open finds the key by that id, so older secrets stay readable while
 * their key is in the ring. Each secret is bound to a team, an account and a key id, which open
 * must be given again. Changes to the ring reach the disk through a temporary file that is flushed
 * before it takes the real name.
 */
#include "domain/secret_box.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zemko {
namespace {

// First field of each line, before the key's id and its base64 bytes. Changing it makes existing
// key files fail to load as malformed.
constexpr std::string_view line_tag = "zemko-master-key";
// A key file is a few short lines; more than this is not one.
constexpr std::size_t max_keys = 8;
constexpr std::size_t max_file_bytes = 4096;
constexpr int base64_variant = sodium_base64_VARIANT_ORIGINAL;

void start_sodium() {
  // sodium_init returns 1 when the library is already running, so only a negative result is a
  // failure and repeated calls do no harm.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

std::string to_base64(const unsigned char* bytes, std::size_t size) {
  std::string text(sodium_base64_encoded_len(size, base64_variant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, base64_variant);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

std::vector<unsigned char> from_base64(std::string_view text) {
  // Base64 never decodes to more bytes than it has characters, so this is room enough; `size` then
  // gives the real length. With no end pointer passed, trailing characters that are not base64
  // fail the whole call.
  std::vector<unsigned char> bytes(text.size());
  std::size_t size = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &size,
                        nullptr, base64_variant) != 0) {
    throw std::runtime_error("not base64");
  }
  bytes.resize(size);
  return bytes;
}

MasterKey new_key(std::int64_t id) {
  MasterKey key;
  key.id = id;
  crypto_aead_xchacha20poly1305_ietf_keygen(key.bytes.data());
  return key;
}

MasterKey parse_line(const std::string& line) {
  std::istringstream fields(line);
  std::string tag;
  std::string encoded;
  MasterKey key;
  if (!(fields >> tag >> key.id >> encoded) || tag != line_tag || key.id <= 0) {
    throw std::runtime_error("malformed line");
  }
  std::vector<unsigned char> bytes = from_base64(encoded);
  // Must come before the copy, which writes into an array of fixed size.
  if (bytes.size() != key.bytes.size()) throw std::runtime_error("wrong key length");
  std::copy(bytes.begin(), bytes.end(), key.bytes.begin());
  sodium_memzero(bytes.data(), bytes.size());
  return key;
}

// Team 7, account 42 and key 1 give "zemko-credential team=7 account=42 key=1". seal and open must
// build the same bytes, so changing this text would make every stored secret impossible to open.
std::string associated_data(const SecretBinding& binding, std::int64_t key_id) {
  return "zemko-credential team=" + std::to_string(binding.team_id) +
         " account=" + std::to_string(binding.ai_account_id) + " key=" + std::to_string(key_id);
}

void write_all(int descriptor, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // write may take fewer bytes than asked, so the loop goes on from where the last call stopped.
    const ssize_t written = ::write(descriptor, text.data() + done, text.size() - done);
    if (written <= 0) throw std::runtime_error("cannot write the key file");
    done += static_cast<std::size_t>(written);
  }
}

// Writes `text` to a new file beside `file`, readable by the owner only, flushed to disk.
std::filesystem::path write_new_file(const std::filesystem::path& file, const std::string& text) {
  // The same folder as `file`, because link and rename work only within one file system.
  const std::filesystem::path temporary = file.string() + ".new";
  const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    throw std::runtime_error("cannot create " + temporary.string() + ": " + std::strerror(errno));
  }
  try {
    write_all(descriptor, text);
    // Flushed before the file gets its real name, so that a crash cannot leave that name on
    // contents that never reached the disk.
    if (::fsync(descriptor) != 0) throw std::runtime_error("cannot flush the key file");
  } catch (...) {
    ::close(descriptor);
    throw;
  }
  ::close(descriptor);
  return temporary;
}

// Flushes the folder entry, which the fsync of the file itself does not cover. This is a best
// effort: a folder that cannot be opened is passed over.
void sync_folder(const std::filesystem::path& file) {
  const std::filesystem::path folder =
      file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  ::fsync(descriptor);
  ::close(descriptor);
}

}  // namespace

KeyRing::~KeyRing() {
  for (MasterKey& key : keys_) sodium_memzero(key.bytes.data(), key.bytes.size());
}

KeyRing KeyRing::load(const std::filesystem::path& file) {
  start_sodium();
  std::ifstream in(file);
  if (!in) throw std::runtime_error(std::string("cannot be read: ") + std::strerror(errno));
  // One byte more than allowed shows an oversized file without reading it all: 4096 bytes pass,
  // while a longer file fills all 4097 and is refused below.
  std::string text(max_file_bytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  std::vector<MasterKey> keys;
  try {
    if (text.size() > max_file_bytes) throw std::runtime_error("too large");
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty()) continue;
      if (keys.size() == max_keys) throw std::runtime_error("too many keys");
      keys.push_back(parse_line(line));
      // Ids must rise strictly: after 1 and 2, another 2 is refused. So an id names one key, and
      // the last line is the newest.
      if (keys.size() > 1 && keys.back().id <= keys[keys.size() - 2].id) {
        throw std::runtime_error("key ids out of order");
      }
    }
    if (keys.empty()) throw std::runtime_error("no key");
  } catch (const std::runtime_error& error) {
    sodium_memzero(text.data(), text.size());
    throw std::runtime_error(std::string("damaged: ") + error.what());
  }
  sodium_memzero(text.data(), text.size());
  return KeyRing(std::move(keys));
}

KeyRing KeyRing::create(const std::filesystem::path& file) {
  start_sodium();
  KeyRing ring({new_key(1)});
  ring.save(file);
  return ring;
}

bool KeyRing::holds(std::int64_t key_id) const {
  for (const MasterKey& key : keys_) {
    if (key.id == key_id) return true;
  }
  return false;
}

void KeyRing::add_key(const std::filesystem::path& file) {
  keys_.push_back(new_key(current().id + 1));
  save(file);
}

// Keeps only the last key: of 1, 2 and 3, key 3 stays. Secrets sealed under the others no longer
// open with this ring, so they must be sealed again under the last key first.
void KeyRing::drop_old_keys(const std::filesystem::path& file) {
  for (std::size_t i = 0; i + 1 < keys_.size(); ++i) {
    sodium_memzero(keys_[i].bytes.data(), keys_[i].bytes.size());
  }
  keys_.erase(keys_.begin(), keys_.end() - 1);
  save(file);
}

void KeyRing::save(const std::filesystem::path& file) const {
  std::string text;
  for (const MasterKey& key : keys_) {
    text += std::string(line_tag) + " " + std::to_string(key.id) + " " +
            to_base64(key.bytes.data(), key.bytes.size()) + "\n";
  }
  const std::filesystem::path temporary = write_new_file(file, text);
  sodium_memzero(text.data(), text.size());
  // With a file already in place, rename swaps it in one step, so a reader finds either the old
  // keys or the new ones, whole.
  const bool first = !std::filesystem::exists(file);
  // A new key file never replaces one that appeared meanwhile: link fails when it exists.
  const int moved =
      first ? ::link(temporary.c_str(), file.c_str()) : ::rename(temporary.c_str(), file.c_str());
  // Saved at once, since unlink may overwrite errno.
  const int failure = errno;
  // link leaves the temporary name as a second name of the same file, whereas a successful rename
  // uses it up.
  if (first) ::unlink(temporary.c_str());
  if (moved != 0) {
    throw std::runtime_error(std::string("cannot be written: ") + std::strerror(failure));
  }
  sync_folder(file);
}

SealedSecret KeyRing::seal(std::string_view secret, const SecretBinding& binding) const {
  const MasterKey& key = current();
  const std::string data = associated_data(binding, key.id);
  // The box is nonce, ciphertext and tag in a row: a secret of 20 characters takes 24 + 20 + 16 =
  // 60 bytes, or 80 characters of base64.
  std::vector<unsigned char> box(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + secret.size() +
                                 crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned char* nonce = box.data();
  // The nonce must never repeat under one key. At 24 bytes it can be drawn at random without a
  // counter, and sealing the same secret twice gives different boxes.
  randombytes_buf(nonce, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
  unsigned long long size = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      nonce + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, &size,
      reinterpret_cast<const unsigned char*>(secret.data()), secret.size(),
      reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, nonce,
      key.bytes.data());
  return SealedSecret{key.id, to_base64(box.data(), box.size())};
}

std::string KeyRing::open(const SealedSecret& sealed, const SecretBinding& binding) const {
  const MasterKey* key = nullptr;
  for (const MasterKey& candidate : keys_) {
    if (candidate.id == sealed.key_id) key = &candidate;
  }
  if (!key) throw std::runtime_error("a secret names a master key that the key file lacks");
  const std::vector<unsigned char> box = from_base64(sealed.box);
  constexpr std::size_t overhead =
      crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + crypto_aead_xchacha20poly1305_ietf_ABYTES;
  // Keeps the subtractions below from wrapping around. A box of exactly `overhead` bytes holds an
  // empty secret.
  if (box.size() < overhead) throw std::runtime_error("a sealed secret is damaged");
  const std::string data = associated_data(binding, key->id);
  std::string secret(box.size() - overhead, '\0');
  unsigned long long size = 0;
  // The tag covers the ciphertext and the associated data, so a changed byte, a wrong key or a box
  // moved to another team or account all fail here alike.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(secret.data()), &size, nullptr,
          box.data() + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
          box.size() - crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
          reinterpret_cast<const unsigned char*>(data.data()), data.size(), box.data(),
          key->bytes.data()) != 0) {
    throw std::runtime_error("a sealed secret does not open with its key and binding");
  }
  secret.resize(size);
  return secret;
}

// Hashes a fixed text with the master key as the hash key, giving 64 hex digits. Equal keys give
// equal values, so keys can be compared without being shown.
std::string key_check_value(const MasterKey& key) {
  constexpr std::string_view context = "zemko master key check";
  std::array<unsigned char, 32> check{};
  crypto_generichash(check.data(), check.size(),
                     reinterpret_cast<const unsigned char*>(context.data()), context.size(),
                     key.bytes.data(), key.bytes.size());
  std::array<char, 65> hex{};
  sodium_bin2hex(hex.data(), hex.size(), check.data(), check.size());
  return std::string(hex.data());
}

void disable_core_dumps() {
  // A core file would contain the key bytes held in memory. The hard limit is zero too, so an
  // unprivileged process cannot raise it again.
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

}  // namespace zemko
