// The font of an attachment icon's caption: a face for the caption's script
// and, when the caller asks for the configured font, the face and point size
// of the settings.
#pragma once
#include <cstddef>

#include "platform/types.h"

namespace qv {

class LSXLsiSession;

// Faces are fontconfig patterns (the image assistant draws with the font
// fontconfig matches), or font file paths when a setting names one.
constexpr int kIconPointsDefault = 12;
constexpr int kIconPointsMin = 8;
constexpr int kIconPointsMax = 72;

// The face for the script of the LMBCS caption: its first multi-byte
// character's group chooses a pattern of a font that covers the script
// (Latin, Greek, Hebrew, Arabic and Cyrillic groups 1 to 5, Thai 11,
// Japanese 16, Korean 17, Traditional Chinese 18, Simplified Chinese 19).
// Null when the caption has no such character or its group is none of
// these.
const char* IconFaceForCaption(const char* caption);

// Chooses the caption's font into face (face_size bytes with the NUL) and
// *points.
// With mode 0 only the face can change, and only when the caption holds a
// multi-byte character of a script above; *points stays as it is.
// With a non-zero mode the face is "IconFont=" of options, else the
// NOTES.INI setting QRVAIconFont (63 characters at most), else the face
// for the caption's script, else "sans-serif"; the size is "IconPtSize="
// of options, else QRVAIconPtSize, 12 when absent or 0, else limited to 8
// to 72.
// Returns 1; 0 when face or points is null (nothing is changed).
int GetIconFont(LSXLsiSession* session, const char* caption, const char* options, int mode,
                char* face, std::size_t face_size, int* points);

// The caption font of an icon drawn for a new file hotspot: the face is
// "IconFont=" of options, else the NOTES.INI setting QRVAIconFont (63
// characters at most each), else the face for the caption's script, else
// "Arial" (fontconfig's match for it).
void AttachmentIconFace(const char* caption, const char* options, char* face,
                        std::size_t face_size);
// Its point size: "IconPtSize=" of options within 0 to 72, 12 when absent;
// 0 is replaced by QRVAIconPtSize (three characters read as a number); a
// final 0 gives 12, any other value is kept within 8 to 72.
int AttachmentIconPoints(const char* options);

}  // namespace qv
