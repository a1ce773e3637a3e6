// Password hashes, users files and the set of users they make.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/auth/password_hash.h"
#include "host/auth/user_set.h"
#include "host/auth/users_file.h"
#include "tests/support/matchers.h"

namespace {

using studio_host::HashCost;
using studio_host::ParseUsersFile;
using studio_host::PasswordMatches;
using studio_host::Role;
using studio_host::UserLine;
using studio_host::UserSet;
using studio_host::WhyHashNotTaken;
using studio_test::IsOk;
using testing::HasSubstr;
using testing::Not;

// Made by htpasswd -B (cost 5 and 4) and mkpasswd -m yescrypt and -m
// sha-512 (with and without -R); the password of each is kPassword but
// for kBcryptUnicode's.
constexpr char kPassword[] = "correct horse";
constexpr char kBcrypt[] = "$2y$05$7BTvHqpwf0tLF2mBnqpOB.RdwZ5LrQR7Rz3vmK7Ml8wZAL7lqMCKy";
constexpr char kBcryptUnicode[] = "$2y$04$n/LKi3HEkCqYNh2BtM9XpOkLGR03nWBED1r9GneVer0/lCiRY9WN2";
constexpr char kUnicodePassword[] = "p\xc3\xa4ssw\xc3\xb6rd";
constexpr char kYescrypt[] =
    "$y$j9T$wcsq0TgoQe9KdgaNunXT6/$36cQxH2FWTUAYS0YReTPtYMSZvRua3jLIQNElW0ciR.";
constexpr char kSha512[] =
    "$6$QaOj04WYOVh0PkPR$mTdGoqi5IU/f3Hw7ssRB721/"
    "jQCSnciN.StyffFX5QJogTewATzVoYTKAiTi2b6HvDiGxOT3Tn9kD65gD.2Z3/";
constexpr char kSha512Rounds[] =
    "$6$rounds=6000$5j4xI.aSy8aK7HC6$QgMd/"
    "iPKhOpjYiAqhz662aCma5AQ.q7LB1aZceX.M6AR3Jo1qCO9DPdrBHS2C8T5psA1fhnhPY.akOI/4tHdn.";

TEST(PasswordHashTest, EachFormTakenChecksItsPasswordOnly) {
  for (const std::string hash : {kBcrypt, kYescrypt, kSha512, kSha512Rounds}) {
    SCOPED_TRACE(hash);
    EXPECT_EQ(WhyHashNotTaken(hash), "");
    EXPECT_TRUE(PasswordMatches(kPassword, hash));
    EXPECT_FALSE(PasswordMatches("correct hors", hash));
    EXPECT_FALSE(PasswordMatches("correct horsf", hash));
    EXPECT_FALSE(PasswordMatches("", hash));
    // A NUL ends the phrase crypt sees: it must not match the part before.
    EXPECT_FALSE(PasswordMatches(std::string(kPassword) + '\0' + "x", hash));
  }
  // $2b$ is the same hash as $2y$ under another name.
  std::string b = kBcrypt;
  b[2] = 'b';
  EXPECT_EQ(WhyHashNotTaken(b), "");
  EXPECT_TRUE(PasswordMatches(kPassword, b));
  EXPECT_TRUE(PasswordMatches(kUnicodePassword, kBcryptUnicode));
}

TEST(PasswordHashTest, OtherFormsAndMalformedHashesAreNamed) {
  const std::string bcrypt = kBcrypt;
  const struct {
    std::string hash;
    std::string why;
  } cases[] = {
      {"$apr1$lDQEZTX5$E4fCRzG8ZTvAhKmm9NekD1", "MD5 hash (as htpasswd -m makes)"},
      {"{SHA}lcsL/Sl3x2EpjZYk5LTUxyo5l0o=", "SHA-1 hash"},
      {"$1$6V/s/RBt$m0bs7UUgAT7mADdina9.k/", "MD5 crypt"},
      {"$5$CMur6k8W1yO5HLeF$pbQHDvv3xljRXjeUH5k7NUeQ9gah.EFH8kOID9hMDPB", "SHA-256 crypt"},
      {"$2a$05$0mf7xMjs1vG8P8N4WwlFQunsVIzFktyLGX.9gTqVYINbciJbXpjNO", "old $2a$ variant"},
      {"$7$CU..../....abc$xyz", "a form not taken"},
      {"hunter2", "plain text"},
      {"", "plain text"},
      {bcrypt.substr(0, 59), "malformed bcrypt"},
      {"$2y$03$" + bcrypt.substr(7), "malformed bcrypt"},
      {"$2y$32$" + bcrypt.substr(7), "malformed bcrypt"},
      {bcrypt.substr(0, 20) + "!" + bcrypt.substr(21), "malformed bcrypt"},
      {"$6$rounds=999$abc$" + std::string(86, 'a'), "malformed SHA-512"},
      {"$6$rounds=01000$abc$" + std::string(86, 'a'), "malformed SHA-512"},
      {"$6$abcdefghijklmnopq$" + std::string(86, 'a'), "malformed SHA-512"},  // salt of 17
      {"$6$abc$" + std::string(85, 'a'), "malformed SHA-512"},
      {"$y$j9T$salt$" + std::string(42, 'a'), "malformed yescrypt"},
      {"$y$$salt$" + std::string(43, 'a'), "malformed yescrypt"},
      {"$y$j9T$" + std::string(43, 'a'), "malformed yescrypt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hash);
    EXPECT_THAT(WhyHashNotTaken(c.hash), HasSubstr(c.why));
  }
}

TEST(PasswordHashTest, CostIsTheFormAndParametersWithoutSalt) {
  EXPECT_EQ(HashCost(kBcrypt), "$2y$05$");
  EXPECT_EQ(HashCost(kYescrypt), "$y$j9T$");
  EXPECT_EQ(HashCost(kSha512), "$6$");
  EXPECT_EQ(HashCost(kSha512Rounds), "$6$rounds=6000$");
}

TEST(UsersFileTest, ReadsNameHashLinesSkippingCommentsAndBlankLines) {
  const std::string text = std::string("# editors\n\nalice:") + kBcrypt + "\r\n  # off: bob\n" +
                           "carol:" + kYescrypt + " \t\n\t\n" + "d\xc3\xa9sir\xc3\xa9:" + kSha512;
  auto users = ParseUsersFile(text, "writers.txt");
  ASSERT_THAT(users, IsOk());
  ASSERT_EQ(users->size(), 3u);
  EXPECT_EQ((*users)[0].name, "alice");
  EXPECT_EQ((*users)[0].hash, kBcrypt);
  EXPECT_EQ((*users)[0].line, 3);
  EXPECT_EQ((*users)[1].name, "carol");
  EXPECT_EQ((*users)[1].hash, kYescrypt);
  EXPECT_EQ((*users)[1].line, 5);
  EXPECT_EQ((*users)[2].name, "d\xc3\xa9sir\xc3\xa9");
  EXPECT_EQ((*users)[2].line, 7);
  EXPECT_THAT(ParseUsersFile("", "empty"), IsOk());
}

TEST(UsersFileTest, ErrorsNameTheFileAndLineAndNeverQuoteTheHash) {
  const std::string alice = std::string("alice:") + kBcrypt + "\n";
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {alice + "bob:hunter2\n", "users.txt:2: the hash of bob is not a hash taken (plain text"},
      {alice + "bob:hunter2\n", "make one with htpasswd -B (bcrypt), mkpasswd -m yescrypt"},
      {"# x\nbob:$apr1$lDQEZTX5$E4fCRzG8ZTvAhKmm9NekD1\n",
       "users.txt:2: the hash of bob is an MD5"},
      {alice + "\nbob\n", "users.txt:3: not a name:hash line"},
      {":" + std::string(kBcrypt), "users.txt:1: the name is empty"},
      {"a\x01z:" + std::string(kBcrypt), "users.txt:1: the name is empty or holds a control"},
      {alice + alice, "users.txt:2: alice is on line 1 already"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto users = ParseUsersFile(c.text, "users.txt");
    ASSERT_FALSE(users.ok());
    EXPECT_THAT(users.message(), HasSubstr(c.message));
    EXPECT_THAT(users.message(), Not(HasSubstr("hunter2")));
    EXPECT_THAT(users.message(), Not(HasSubstr("lDQEZTX5")));
  }
}

TEST(UserSetTest, RolesByFileAndPassword) {
  const auto set = UserSet::Make(
      {{"alice", kBcrypt, 1}, {"both", kYescrypt, 2}},
      {{"bob", kSha512, 1}, {"both", kBcryptUnicode, 2}, {"same", kSha512Rounds, 3}}, true);
  EXPECT_EQ(set->Check("alice", kPassword), Role::kWriter);
  EXPECT_EQ(set->Check("bob", kPassword), Role::kReader);
  EXPECT_EQ(set->Check("both", kPassword), Role::kWriter);
  EXPECT_EQ(set->Check("both", kUnicodePassword), Role::kReader);
  EXPECT_EQ(set->Check("same", kPassword), Role::kReader);
  EXPECT_EQ(set->Check("alice", "wrong"), std::nullopt);
  EXPECT_EQ(set->Check("Alice", kPassword), std::nullopt) << "names are compared exactly";
  EXPECT_EQ(set->Check("nobody", kPassword), std::nullopt);
}

TEST(UserSetTest, UnknownNamesAreCheckedAtTheCommonestCost) {
  const auto mixed =
      UserSet::Make({{"a", kYescrypt, 1}, {"b", kBcrypt, 2}}, {{"c", kBcrypt, 1}}, true);
  EXPECT_EQ(HashCost(mixed->dummy_hash()), "$2y$05$");
  const auto one = UserSet::Make({}, {{"c", kSha512Rounds, 1}}, true);
  EXPECT_EQ(one->dummy_hash(), kSha512Rounds);
  const auto none = UserSet::Make({}, {}, false);
  EXPECT_EQ(WhyHashNotTaken(none->dummy_hash()), "");
  EXPECT_EQ(none->Check("x", ""), std::nullopt);
}

}  // namespace
