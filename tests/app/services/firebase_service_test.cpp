/*
 * Checks how an invite link is put together from the base address, the room code and the contact.
 */
#include <gtest/gtest.h>

#include "app/services/firebase_service.h"

namespace app {
namespace {

TEST(InviteLinkTest, ContactIsEncodedAsAUriComponent) {
  // The contact is trimmed, then percent-encoded as UTF-8. An empty contact still leaves "?guest="
  // in the link.
  const struct {
    const char* contact;
    const char* encoded;
  } cases[] = {
      {"ann lee+1@x.io", "ann%20lee%2B1%40x.io"},
      {"  +1 (555) 0142  ", "%2B1%20(555)%200142"},
      {"a-b_c.d!e~f*g'h", "a-b_c.d!e~f*g'h"},
      {"é/?#&=%", "%C3%A9%2F%3F%23%26%3D%25"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FirebaseService::inviteLink(QStringLiteral("http://127.0.0.1:8787"), QStringLiteral("ABC234"),
                                          QString::fromUtf8(c.contact)),
              QStringLiteral("http://127.0.0.1:8787/join/ABC234?guest=") + QString::fromLatin1(c.encoded))
        << c.contact;
  }
}

TEST(InviteLinkTest, RoomCodeCannotBreakOutOfItsPathSegment) {
  // Slashes at the end of the base address are dropped. Unescaped, the code's own / ? and # would
  // start a new segment, the query or the fragment.
  EXPECT_EQ(FirebaseService::inviteLink(QStringLiteral("https://edge.example//"), QStringLiteral("AB/C?D#"),
                                        QStringLiteral("x")),
            QStringLiteral("https://edge.example/join/AB%2FC%3FD%23?guest=x"));
}

}  // namespace
}  // namespace app
