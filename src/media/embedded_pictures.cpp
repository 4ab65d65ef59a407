// The pictures the MIME writer supplies itself, drawn for this program:
// the capsule navigation bar (progressive JPEG, three colour components),
// the table-of-contents icon and the four link icons (GIF89a, each with a
// colour table of the size listed).
#include "media/embedded_pictures.h"

#include <string>

#include "platform/base64.h"
#include "platform/status.h"
#include "platform/os.h"

namespace qv {
namespace {

// Navigation bar: 95 x 24 pixels, 1,631 bytes.
constexpr char kCapsuleNavbar[] =
    "/9j//gDyICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAg"
    "ICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAg"
    "ICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAg"
    "ICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAg"
    "ICAgICAgICAgICAgICAgICAg/+AAEEpGSUYAAQEAAAEAAQAA/9sAQwANCQoLCggNCwoLDg4NDxMg"
    "FRMSEhMnHB4XIC4pMTAuKS0sMzpKPjM2RjcsLUBXQUZMTlJTUjI+WmFaUGBKUVJP/9sAQwEODg4T"
    "ERMmFRUmTzUtNU9PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09P"
    "T09P/8IAEQgAGABfAwERAAIRAQMRAf/EABkAAAMBAQEAAAAAAAAAAAAAAAADBAYFAf/EABkBAQEB"
    "AQEBAAAAAAAAAAAAAAIAAwEEBf/aAAwDAQACEAMQAAAB6moeeyM1hFFFFFSM1hRMWh8TfLzvNH5d"
    "ysP9DyPK2Ph9JWV9nnvydoRdaaLQ35spCJdeelc/QX5uNj//xAAgEAABBQACAgMAAAAAAAAAAAAD"
    "AAECBBMQMxE0BRQk/9oACAEBAAEFAgiG4cRKD1yFxEsRLESxEsRLES819sRK2McawOi7M/n47v5B"
    "38XfapTO6u+qEo2C5AyYUACNsJbCX5U31WfYS2EngCVhihZrZByrf//EAB4RAAIDAAIDAQAAAAAA"
    "AAAAAAABAhESIjEDEDIg/9oACAEDAQE/AUlRlCy3RlGUZRlGUZRxujKJpUR6Jtnj7/Ee/c/og2T+"
    "RNUWhJJmkaRxOJpGkVG7LRNqj//EACARAAICAwEAAgMAAAAAAAAAAAACARIDEVEyECIgI0H/2gAI"
    "AQIBAT8BZp2WbpN4jclm6WbpZulm6WbpZun31ss3TG02G9SYoX+Gbz+DeZ+cXkywpi9DLOyrDSzR"
    "qYKtwq3D9h9yrcKtw20LqIKsY1mx/8QAKRAAAgEEAAQEBwAAAAAAAAAAAQIAAxEzkhJBcXIxMlGh"
    "EBMgIUNhkf/aAAgBAQAGPwJCaa+UcpjTWcCU0Nhe9pjTWY01mNNZjTWY01mNNYaRpoG5fbxmNNYx"
    "VFB6Sn2icLCyfqHt+in3D4vLWvT9THiA1F8o5yzPTI6zjSqtiPDimRNpkTafh9pcfJ9pkTaZE2hq"
    "vVQ+gvLCon9jBXUnrP/EACIQAQABAwQCAwEAAAAAAAAAAAEAESHxMUFRsRDwIHGBof/aAAgBAQAB"
    "PyFbFUVPEwyJaxFRprMMmGTDJhkwyYZCjpIVHUTDIImUuE3J6riagulNQ/s/r9nw9Vz56XRCKqAt"
    "Zp9czpdkGxQETxHiRsliOp0qFrzDJhnjICBLiRhkwyDqFLOmm8EAhYAxRMpYLuT/2gAMAwEAAgAD"
    "AAAAEIIAABBxiSQSeY0AYAl//8QAHxEAAgICAQUAAAAAAAAAAAAAAAEhYRExQRAgUYGh/9oACAED"
    "AQE/EHkgpGwCKSkpKSkpMyEUiTtI0mq9dvp67h2ODcLJI3w2jNky0tPX4R8FpaNjszHyhp0mf//E"
    "ACERAAICAQQCAwAAAAAAAAAAAAABYZERITFBoXHwECCB/9oACAECAQE/EF3Sb3JliZY7JlkyyZZM"
    "smWTLMYVbx5JljqptncZg51M2vP06j+dn3kV15Nn3gfdpPcSXlJmWjPgmUTKP12NPo89kyiZQljl"
    "Ddq0xVW0z//EACAQAQABBQADAAMAAAAAAAAAAAERACExwfAgQVEQYXH/2gAIAQEAAT8QaDwEqiVY"
    "rrdVHHk4iAgtfMzjGfXW6rrdV1uq63Vdbqut1Q7HkFAbMWbxD+ozFdbqrZ1LgtZCuB8Ux4cGru3i"
    "KzNmMDHt8CHA+PA4nHoYwTEKH6tggJPdHFB4CRBIk1lqoafeFqZTiopCQziCL3t7m3W7rrd/irAY"
    "QKJhGut3XW7p9eITgJ/VzGLXmYoAPAGAYAmrZ1LhvYGv/9k=";

// Table-of-contents icon: 16 x 16 pixels, 64 colours, 388 bytes.
constexpr char kTocIcon[] =
    "R0lGODlhEAAQAPUAAP///wBAoAAAAOa+KJRsVLnHid4ivgN98yjYKE0zXXKOkpfpx7xE/OGfMQb6"
    "ZitVm1Cw0HULBZpmOr/Bb+QcpAl32S7SDlMtQ3iIeJ3jrcI+4ueZFwz0TDFPgVaqtnsF66BgIMW7"
    "VeoWig9xvzTM9FknKX6CXqPdk8g4yO2T/RLuMjdJZ1yknIH/0aZaBsu1O/AQcBVrpTrG2l8hD4R8"
    "RKnXec4yrvON4xjoGD1DTWKegof5t6xU7NGvIfYKVhtliyH5BAEAAAAALAAAAAAQABAAAAY2QIBw"
    "SCwKBcikUnk0GgVNJxEKoAauWGw1Ko1Su9twdhz+dqlmKVo4zpbBXvgb0Nail3ikvBgEACH+ZyAg"
    "ICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAg"
    "ICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAAOw==";

// Document link: 12 x 14 pixels, 256 colours, 926 bytes.
constexpr char kDoclinkIcon[] =
    "R0lGODlhDAAOAPcAAP///wBAoAAAAOa+KJRsVLnHid4ivgN98yjYKE0zXXKOkpfpx7xE/OGfMQb6"
    "ZitVm1Cw0HULBZpmOr/Bb+QcpAl32S7SDlMtQ3iIeJ3jrcI+4ueZFwz0TDFPgVaqtnsF66BgIMW7"
    "VeoWig9xvzTM9FknKX6CXqPdk8g4yO2T/RLuMjdJZ1yknIH/0aZaBsu1O/AQcBVrpTrG2l8hD4R8"
    "RKnXec4yrvON4xjoGD1DTWKegof5t6xU7NGvIfYKVhtli0DAwGUb9Yp2Kq/RX9QslPmHyR7i/kM9"
    "M2iYaI3znbJO0tepB/wEPCFfcUa6pmsV25BwELXLRdomev+BryTc5Ek3GW6STpPtg7hIuN2j7QL+"
    "IidZV0y0jHEPwZZq9rvFK+AgYAV7lSrWyk8x/3SMNJnnab5CnuOd0wj4CC1TPVKucncJp5xk3MG/"
    "EeYaRgt1ezDQsFUr5XqGGp/hT8Q8hOmXuQ7y7jNNI1ioWH0DjaJewse59+wULBFvYTbKllsly4CA"
    "AKXbNco2au+RnxTs1DlHCV6iPoP9c6hYqM2z3fIOEhdpRzzEfGEfsYZ65qvVG9AwUPWLhRrmuj9B"
    "72ScJIn3Wa5SjtOtw/gI+B1jLUK+YmcZl4x0zLHPAdYqNvuFayDgoEU71WqWCo/xP7RMdNmnqf4C"
    "3iNdE0i4SG0TfZJusrfJ59wkHAF/USbahks1u3CQ8JXrJbpGWt+hjwT8xClX+U6yLnMNY5homL3D"
    "zeIeAgd5NyzUbFEvoXaK1pvlC8BAQOWbdQr2qi9R31SsFHkHSZ5ifsO9s+gY6A1zHTLOUlcph3yE"
    "vKHf8cY6JuuVWxDwkDVLxVqm+n8BL6RcZMm3me4SzhNtAzjIOF0jbYJ+oqfZ18w0DPGPQRbqdjtF"
    "q2Cg4IX7FapWSs+xf/QMtBln6T7CHmMdU4h4iK3TvdIu8veJJxzkXEE/kWaaxov1+7BQMNWrZfoG"
    "mh9hz0S8BGkXOY5ybrPNo9go2P2DDSLeQkc5d2yUrJHv4bZKFtulSyH5BAEAAAAALAAAAAAMAA4A"
    "AAg5AAEIGEiwIACBBxMmFHCQocKFDQEEmEgRocWHFh1idMiQYkWOGCNefAjS48SMIVGGBLmyYcGX"
    "AAICACH+PiAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAg"
    "ICAgICAgICAgICAgADs=";

// View link: 12 x 14 pixels, 32 colours, 210 bytes.
constexpr char kViewlinkIcon[] =
    "R0lGODlhDAAOAPQAAP///wBAoAAAAOa+KJRsVLnHid4ivgN98yjYKE0zXXKOkpfpx7xE/OGfMQb6"
    "ZitVm1Cw0HULBZpmOr/Bb+QcpAl32S7SDlMtQ3iIeJ3jrcI+4ueZFwz0TDFPgVaqtnsF6yH5BAEA"
    "AAAALAAAAAAMAA4AAAUlICCOpBicaIqW5cmSriDPMuC+ZoDnAE3but0NF/PVhi+VEokLAQAh/iYg"
    "ICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgIAA7";

// Database link: 12 x 14 pixels, 32 colours, 204 bytes.
constexpr char kDblinkIcon[] =
    "R0lGODlhDAAOAPQAAP///wBAoAAAAOa+KJRsVLnHid4ivgN98yjYKE0zXXKOkpfpx7xE/OGfMQb6"
    "ZitVm1Cw0HULBZpmOr/Bb+QcpAl32S7SDlMtQ3iIeJ3jrcI+4ueZFwz0TDFPgVaqtnsF6yH5BAEA"
    "AAAALAAAAAAMAA4AAAUpICAKZCmewqCuAlq+5LjOQwuktGrj+Z7rsp9PKIOldjzWsIdinm6wUwgA"
    "If4cICAgICAgICAgICAgICAgICAgICAgICAgICAgIAA7";

// Anchor link: 12 x 14 pixels, 8 colours, 114 bytes.
constexpr char kAnchorlinkIcon[] =
    "R0lGODlhDAAOAPIAAP///wBAoAAAAOa+KJRsVLnHid4ivgN98yH5BAEAAAAALAAAAAAMAA4AAAMa"
    "CLrcG67BGKqdDkeg6X6f0mUkaGIoM63ZtSQAIf4ZICAgICAgICAgICAgICAgICAgICAgICAgIAA7";

// Left end of a themed title bar: 16 x 32 pixels, JPEG, 306 bytes.
constexpr char kTitlebarLeft[] =
    "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAYEBQYFBAYGBQYHBwYIChAKCgkJChQODwwQFxQYGBcU"
    "FhYaHSUfGhsjHBYWICwgIyYnKSopGR8tMC0oMCUoKSj/2wBDAQcHBwoIChMKChMoGhYaKCgoKCgo"
    "KCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCj/wAARCAAgABADASIA"
    "AhEBAxEB/8QAFgABAQEAAAAAAAAAAAAAAAAAAAUG/8QAFhAAAwAAAAAAAAAAAAAAAAAAABNh/8QA"
    "FgEBAQEAAAAAAAAAAAAAAAAAAAUG/8QAFREBAQAAAAAAAAAAAAAAAAAAABH/2gAMAwEAAhEDEQA/"
    "AMAiBEK6IEQ0iLVVECIV0QIgK//Z";

// Background of a themed title bar, repeated across: 8 x 32 pixels, JPEG, 306 bytes.
constexpr char kGradientTitleBar[] =
    "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAYEBQYFBAYGBQYHBwYIChAKCgkJChQODwwQFxQYGBcU"
    "FhYaHSUfGhsjHBYWICwgIyYnKSopGR8tMC0oMCUoKSj/2wBDAQcHBwoIChMKChMoGhYaKCgoKCgo"
    "KCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCj/wAARCAAgAAgDASIA"
    "AhEBAxEB/8QAFgABAQEAAAAAAAAAAAAAAAAAAAYE/8QAFhABAQEAAAAAAAAAAAAAAAAAABRh/8QA"
    "FgEBAQEAAAAAAAAAAAAAAAAABAUG/8QAFhEBAQEAAAAAAAAAAAAAAAAAABIT/9oADAMBAAIRAxEA"
    "PwDFFgpY8Gg0SZUseCliwD0Il//Z";

// Counts the characters of a picture's text at compile time: std::char_traits<char>::length can
// run in a constant expression, which std::strlen does not promise. The language joins the
// adjacent string pieces first, so the count covers all lines of a picture and leaves out the
// terminating null. The table-of-contents icon's 388 bytes, for example, are 129 groups of three
// and one byte over, which makes 130 groups of four characters, 520 in all, the last one padded
// with two equals signs.
constexpr DWORD Length(const char* text) {
  return static_cast<DWORD>(std::char_traits<char>::length(text));
}

// The rows stand in the order of the EmbeddedPictureKind enumerators, because the enumerator's
// number is the row index; two rows swapped would still compile and hand out the wrong picture.
// The decoded byte size is written by hand and must be changed together with the base64 text,
// while the text's length is worked out from it. The first 1,631-byte row, for example, carries
// 544 groups of four, 2,176 characters.
constexpr EmbeddedPicture kPictures[] = {
    {"<_a_capsulenavbar>", "image/jpeg", 95, 24, 1631, kCapsuleNavbar, Length(kCapsuleNavbar)},
    {"<_a_tocicon>", "image/gif", 16, 16, 388, kTocIcon, Length(kTocIcon)},
    {"<_a_doclink>", "image/gif", 12, 14, 926, kDoclinkIcon, Length(kDoclinkIcon)},
    {"<_a_viewlink>", "image/gif", 12, 14, 210, kViewlinkIcon, Length(kViewlinkIcon)},
    {"<_a_dblink>", "image/gif", 12, 14, 204, kDblinkIcon, Length(kDblinkIcon)},
    {"<_an_anchorlink>", "image/gif", 12, 14, 114, kAnchorlinkIcon, Length(kAnchorlinkIcon)},
    {"<_a_titlebarleft>", "image/jpeg", 16, 32, 306, kTitlebarLeft, Length(kTitlebarLeft)},
    {"<_a_gradienttitlebar>", "image/jpeg", 8, 32, 306, kGradientTitleBar, Length(kGradientTitleBar)},
};

// Stops the build when the row count and kEmbeddedPictureCount part ways. It checks the number
// only, not the order, so a new picture needs its enumerator, its row at the same position and a
// raised count, changed together.
static_assert(sizeof kPictures / sizeof kPictures[0] == kEmbeddedPictureCount);

}  // namespace

// Hands out a reference into the constant table, so nothing is allocated or copied, the caller has
// nothing to free, and the row and its text pointers stay valid as long as the program runs.
const EmbeddedPicture& EmbeddedPictureOf(EmbeddedPictureKind kind) {
  // The index is not checked against the table, so kind must be a real enumerator and not a number
  // cast to the type. An enum class does not turn into an int by itself, hence the cast; kDoclink
  // is 2 and picks the third row.
  return kPictures[static_cast<int>(kind)];
}

// Looks up the row, decodes its whole text into memory and writes the result in one call. A null
// path, a text that does not decode and a failed write all come back as the same ERR_QV_IO, so a
// caller cannot tell them apart by the status.
STATUS SaveEmbeddedPicture(EmbeddedPictureKind kind, const char* path) {
  const EmbeddedPicture& picture = EmbeddedPictureOf(kind);
  // Serves as a byte buffer, not as text: the decoded JPEG and GIF data contain zero bytes, so its
  // length must be taken from size() and never from a search for a terminator.
  std::string bytes;
  // The path is tested first, so a null one returns before any decoding is done. The view is built
  // with the row's stored length, which spares a second scan of the text, and a failed decode
  // returns before the destination is touched.
  if (path == nullptr || !Base64Decode(std::string_view(picture.base64, picture.base64Length), &bytes))
    return ERR_QV_IO;
  // Zero is the one result of OSFileWriteAll taken as success; any other value is folded into
  // ERR_QV_IO and its detail is not passed on.
  return OSFileWriteAll(path, bytes.data(), bytes.size()) == 0 ? NOERROR : ERR_QV_IO;
}

}  // namespace qv
