/*
 * Signs data with real Minisign keys and checks what verify_update_signature accepts and the
 * reason it gives when it refuses. A signature passes when it was made with the configured key,
 * matches the data and its trusted comment, and names the offered version; the last flag decides
 * whether a comment without a version is refused. The data's hash may also be handed in, as a
 * ReceivedBody takes it during a download. The signatures are made by SigningKey, with one pair of
 * keys shared by the suite.
 */
#include "update/update_signature.h"

#include <gtest/gtest.h>

#include "support/signing.h"
#include "update/minisign.h"
#include "update/received_body.h"

namespace zemko::update {
namespace {

using testing::SigningKey;
using testing::to_base64;
using testing::trusted_comment_for;

const std::string kUpdate = "!<arch>\ndebian-binary   the update file";

// Changes the version inside the signature file and encodes it again, leaving the signature over
// the data intact, so a refusal has to come from the check of the comment. "version:0.0.4" is 13
// characters long and must be present, since replace() throws when find() finds nothing.
std::string tampered_comment(const std::string& signature_base64) {
  auto text = *decode_base64(signature_base64);
  text.replace(text.find("version:0.0.4"), 13, "version:0.0.5");
  return to_base64(text);
}

// key_ is the one whose public half is configured in these tests, and other_key_ stands for a
// signer that is not. Making a key runs the minisign tool, so both are made once for the suite.
class UpdateSignature : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = new SigningKey();
    other_key_ = new SigningKey();
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_key_;
  }
  static SigningKey* key_;
  static SigningKey* other_key_;
};
SigningKey* UpdateSignature::key_ = nullptr;
SigningKey* UpdateSignature::other_key_ = nullptr;

TEST_F(UpdateSignature, AcceptsPrehashedAndLegacySignaturesOfTheOfferedVersion) {
  struct Case {
    bool legacy;
    const char* signed_version;
  };
  // The third case shows that a leading "v" in the signed version makes no difference: "v0.0.4"
  // matches the offered "0.0.4".
  for (const auto& c : {Case{false, "0.0.4"}, Case{true, "0.0.4"}, Case{false, "v0.0.4"}}) {
    const auto signature = key_->sign(kUpdate, trusted_comment_for(c.signed_version), c.legacy);
    auto verified =
        verify_update_signature(key_->pubkey_setting(), signature, kUpdate, "0.0.4", true);
    EXPECT_TRUE(verified.ok()) << c.legacy << " " << c.signed_version << ": " << verified.error();
  }
}

// A download is hashed as it arrives, in pieces of whatever size the network delivers.
TEST_F(UpdateSignature, HashTakenOnArrivalVerifiesAndAWrongOneNeverPasses) {
  const std::string update(100'003, 'u');
  ReceivedBody body(true);
  body.expect(update.size());
  // The 100,003 bytes arrive as six full pieces, 98,304 bytes, and a last one of 1,699.
  for (std::size_t at = 0; at < update.size(); at += 16'384) {
    body.append(std::string_view(update).substr(at, 16'384));
  }
  const auto whole = body.finish();
  const auto& hash = whole.hash;
  ASSERT_TRUE(hash);
  EXPECT_EQ(*hash, blake2b512(update));
  EXPECT_EQ(whole.text, update);

  const auto signature = key_->sign(update, trusted_comment_for("0.0.4"), false);
  EXPECT_TRUE(
      verify_update_signature(key_->pubkey_setting(), signature, update, "0.0.4", true, hash).ok());
  // The data is still the signed one and only the hash is wrong, so the refusal shows that a hash
  // handed in is what the signature is checked against.
  auto other = verify_update_signature(key_->pubkey_setting(), signature, update, "0.0.4", true,
                                       blake2b512(update + "!"));
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), "the signature does not match the downloaded update");
}

TEST_F(UpdateSignature, RefusesWithTheReason) {
  const std::string mismatch =
      "The update was signed for version 0.0.5 but the update endpoint announced version 0.0.4. "
      "The endpoint "
      "response may have been tampered with to force installing a different release.";
  const std::string unversioned =
      "The update signature does not specify the version it was signed for, which "
      "`requireSignedVersion` requires. "
      "Re-sign and re-publish this release, or disable `requireSignedVersion`.";
  const auto good = key_->sign(kUpdate, trusted_comment_for("0.0.4"));
  struct Case {
    const char* name;
    std::string signature;
    std::string data;
    std::string expected;
  };
  // Each case departs from a good update in one respect, so its message can be traced to one
  // check. A tampered comment is reported as not verifying and not as a version mismatch, although
  // it now names 0.0.5: its version is not believed before the comment is verified. A build part
  // counts too, so 0.0.4+2 is not 0.0.4.
  const Case cases[] = {
      {"another key", other_key_->sign(kUpdate, trusted_comment_for("0.0.4")), kUpdate,
       "the update was signed with key "},
      {"no version field", key_->sign(kUpdate, "timestamp:1700000000\tfile:zemko-client.deb"),
       kUpdate, unversioned},
      {"other version", key_->sign(kUpdate, trusted_comment_for("0.0.5")), kUpdate, mismatch},
      {"build part differs", key_->sign(kUpdate, trusted_comment_for("0.0.4+2")), kUpdate,
       "The update was signed for version 0.0.4+2 but"},
      {"tampered file", good, kUpdate + "!", "the signature does not match the downloaded update"},
      {"tampered trusted comment", tampered_comment(good), kUpdate,
       "the trusted comment of the signature does not verify"},
      {"not base64", "not*base64", kUpdate,
       "The signature `not*base64` cannot be decoded as base64. It must be the text of the "
       "signature file"},
      {"base64 of something else", to_base64("hello"), kUpdate,
       "the signature is not a Minisign signature file"},
  };
  for (const auto& c : cases) {
    auto verified =
        verify_update_signature(key_->pubkey_setting(), c.signature, c.data, "0.0.4", true);
    ASSERT_FALSE(verified.ok()) << c.name;
    // Only the beginning is compared, so a case can stop before a part that varies, such as the
    // key ids.
    EXPECT_EQ(verified.error().substr(0, c.expected.size()), c.expected)
        << c.name << ": " << verified.error();
  }
}

TEST_F(UpdateSignature, AnotherKeyIsNamedByBothKeyIds) {
  const auto signature = other_key_->sign(kUpdate, trusted_comment_for("0.0.4"));
  auto key = parse_public_key_file(*decode_base64(key_->pubkey_setting()));
  // The ids are read from the key and signature files themselves, because the keys are new in each
  // run; this allows the whole message to be compared.
  auto signing = parse_signature_file(*decode_base64(signature));
  ASSERT_TRUE(key.ok() && signing.ok());
  auto verified =
      verify_update_signature(key_->pubkey_setting(), signature, kUpdate, "0.0.4", true);
  EXPECT_EQ(verified.error(),
            "the update was signed with key " + key_id_text(signing.value().key_id) +
                ", not with the configured public key " + key_id_text(key.value().key_id));
}

TEST_F(UpdateSignature, KeyIdReadsAsMinisignPrintsIt) {
  const auto file = *decode_base64(key_->pubkey_setting());
  auto key = parse_public_key_file(file);
  ASSERT_TRUE(key.ok()) << key.error();
  // The first line of minisign's public key file ends with the key id, which gives key_id_text
  // something independent to agree with.
  EXPECT_EQ(file.substr(0, file.find('\n')),
            "untrusted comment: minisign public key " + key_id_text(key.value().key_id));
}

TEST_F(UpdateSignature, AnUnversionedSignaturePassesWhenVersionsAreNotRequired) {
  const auto signature = key_->sign(kUpdate, "timestamp:1700000000");
  EXPECT_TRUE(
      verify_update_signature(key_->pubkey_setting(), signature, kUpdate, "0.0.4", false).ok());
}

// Fields are separated by tabs alone: in "file:x version:0.0.4" the version is part of the file
// field and is not found. Of two version fields the first counts, so 9.9.9 is ignored.
TEST(SignedVersion, IsTheFirstVersionFieldOfTheTrustedComment) {
  EXPECT_EQ(signed_version_of("timestamp:1\tversion:0.0.4\tversion:9.9.9"), "0.0.4");
  EXPECT_EQ(signed_version_of("version:1.0.0"), "1.0.0");
  EXPECT_EQ(signed_version_of("timestamp:1\tfile:x version:0.0.4"), std::nullopt);
  EXPECT_EQ(signed_version_of(""), std::nullopt);
}

}  // namespace
}  // namespace zemko::update
