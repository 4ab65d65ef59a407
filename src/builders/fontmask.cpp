// Font-spec masks: see fontmask.h.
#include "builders/fontmask.h"

#include "options/colors.h"
#include "options/fontspec.h"

namespace qv {
namespace {

// Applies a parsed font style to the four bytes of a font id and to an optional colour value, or
// tests them against it. A style part counts only when its flag in RTFontGiven is set. One path
// copies the parts as they stand; the other also merges colour flags, decides whether a colour
// record is needed and protects effects that share attribute bits. The two tests share the checks
// of face, size and attributes and differ in how they treat colour. No state is kept between
// calls.
constexpr int kFace = 0;
constexpr int kAttributes = 1;
constexpr int kColor = 2;
constexpr int kSize = 3;

// The colour flags a spec touches in a colour value.
constexpr WORD kHighlightBits = kColorFlagHighlights;
constexpr WORD kPaletteStandardColors = 16;

// The effect bit alone is shadow, with the superscript bit emboss, with the subscript bit extrude.
// A run is therefore plain subscript only while its effect bit is clear.
bool IsSubscript(BYTE a) { return (a & kFontSubscript) && !(a & kFontEffect); }
bool IsSuperscript(BYTE a) { return (a & kFontSuperscript) && !(a & kFontEffect); }
bool IsShadow(BYTE a) {
  return (a & kFontEffect) && !(a & (kFontSuperscript | kFontSubscript));
}
bool IsEmboss(BYTE a) { return (a & kFontEffectBits) == kFontEmboss; }
bool IsExtrude(BYTE a) { return (a & kFontEffectBits) == kFontExtrude; }
bool Asks(BYTE r, BYTE bits) { return (r & bits) == bits; }
// "Only" concerns the effect bit: a mask of bold and superscript still counts as a request for
// superscript, one holding the emboss bits does not.
bool AsksSuperscriptOnly(BYTE r) { return (r & kFontSuperscript) && !(r & kFontEffect); }
bool AsksSubscriptOnly(BYTE r) { return (r & kFontSubscript) && !(r & kFontEffect); }
bool AsksShadowOnly(BYTE r) {
  return (r & kFontEffect) && !(r & (kFontSuperscript | kFontSubscript));
}

// The remove bits that must stay because the run has another style that
// shares them: the first matching row decides.
BYTE KeptRemoveBits(BYTE a, BYTE r) {
  // Extrude contains the subscript bit, so removing extrude from a run that is merely subscript
  // must keep that bit, or the subscript would go too.
  if (IsSubscript(a) && Asks(r, kFontExtrude)) return kFontExtrude;
  if (IsSuperscript(a) && Asks(r, kFontEmboss)) return kFontEmboss;
  if (IsShadow(a) && Asks(r, kFontEmboss)) return kFontEmboss;
  if (IsShadow(a) && Asks(r, kFontExtrude)) return kFontExtrude;
  // Clearing the superscript bit of an embossed run would leave the effect bit alone, which is
  // shadow; the bit is kept and the emboss survives whole.
  if (IsEmboss(a) && AsksSuperscriptOnly(r)) return kFontSuperscript;
  if (IsEmboss(a) && AsksShadowOnly(r)) return kFontShadow;
  if (IsEmboss(a) && Asks(r, kFontExtrude)) return kFontExtrude;
  if (IsExtrude(a) && AsksSubscriptOnly(r)) return kFontSubscript;
  if (IsExtrude(a) && AsksShadowOnly(r)) return kFontShadow;
  if (IsExtrude(a) && Asks(r, kFontEmboss)) return kFontEmboss;
  return 0;
}

bool SpecHasSystem(const RTFontPart* part, const RTFontGiven* given) {
  return (given->colorFlagsSet && (part->resultColorFlags & kColorFlagSystem)) ||
         (given->colorFlagsAdded && (part->colorFlags & kColorFlagSystem));
}

void SetComponents(NotesColorValue* v, DWORD rgb) {
  v->red = RgbRed(rgb);
  v->green = RgbGreen(rgb);
  v->blue = RgbBlue(rgb);
}

bool ValueHasRgb(const NotesColorValue* v, DWORD rgb) {
  return v->red == RgbRed(rgb) && v->green == RgbGreen(rgb) && v->blue == RgbBlue(rgb);
}

// One shared bit satisfies the added attributes, while the removed ones demand that none of their
// bits is left. Parts not given are ignored.
bool BaseMatches(const BYTE f[4], const RTFontPart* part, const RTFontGiven* given) {
  if (given->face && f[kFace] != part->face) return false;
  if (given->size && f[kSize] != part->pointSize) return false;
  if (given->attributesSet && f[kAttributes] != part->attributes) return false;
  if (given->attributesAdded && (f[kAttributes] & part->addAttributes) == 0) return false;
  if (given->attributesRemoved && (f[kAttributes] & part->removeAttributes) != 0) return false;
  return true;
}

}  // namespace

// Removal clears the bits flatly here: taking superscript off an embossed font leaves shadow,
// where ApplyStyleMask would keep the emboss.
STATUS CopyFontAttributes(BYTE f[4], DWORD* rgb, WORD* highlight, const RTFontPart* part,
                          const RTFontGiven* given) {
  if (f == nullptr || part == nullptr || given == nullptr) return 0;
  if (given->face) f[kFace] = part->face;
  if (given->size) f[kSize] = part->pointSize;
  if (given->color) {
    f[kColor] = part->color;
    if (rgb != nullptr) *rgb = part->rgb;
  }
  if (given->colorFlagsSet && highlight != nullptr) {
    *highlight = static_cast<WORD>(part->resultColorFlags & kHighlightBits);
  }
  if (given->attributesSet) f[kAttributes] = part->attributes;
  if (given->attributesAdded) f[kAttributes] |= part->addAttributes;
  if (given->attributesRemoved) f[kAttributes] &= static_cast<BYTE>(~part->removeAttributes);
  return 0;
}

STATUS ApplyStyleMask(BYTE f[4], NotesColorValue* color, int* color_needed, int* effect,
                      RTFontPart* part, const RTFontGiven* given) {
  int needed_spare = 0;
  int effect_spare = 0;
  int& needed = color_needed != nullptr ? *color_needed : needed_spare;
  int& fx = effect != nullptr ? *effect : effect_spare;
  // Set before the null check, so a call with a null argument still reports no effect, while
  // *color_needed stays as the caller left it.
  fx = 0;
  if (f == nullptr || part == nullptr || given == nullptr) return 0;

  // 1. Face and size.
  if (given->face) f[kFace] = part->face;
  if (given->size) f[kSize] = part->pointSize;

  // 2. Highlight and system-colour flags of the run's colour value.
  if (color != nullptr) {
    // Just the highlight bits pass through unchanged. A system flag brings in kColorRgbSystem, and
    // the style's other flags are not copied.
    auto add = [color](WORD flags) {
      color->flags |= static_cast<WORD>(flags & kHighlightBits);
      if (flags & kColorFlagSystem) color->flags |= kColorRgbSystem;
    };
    if (given->colorFlagsSet) add(part->resultColorFlags);
    if (given->colorFlagsAdded) add(part->colorFlags);
    if (given->colorFlagsRemoved) {
      color->flags &= static_cast<WORD>(~(part->removeColorFlags & kHighlightBits));
      if (part->removeColorFlags & kColorFlagSystem) {
        color->flags &= static_cast<WORD>(~kColorFlagSystem);
      }
    }
  }

  // 3. Colour.
  if (given->color) f[kColor] = part->color;
  if (color == nullptr) {
    // An rgb of 0 counts as "no RGB colour". With a real one the value is built in the style
    // itself, which is why part is not const here.
    if (given->color && part->rgb != 0) {
      part->colorValue = NotesColorValue{kColorFlagRgb, RgbRed(part->rgb), RgbGreen(part->rgb),
                                         RgbBlue(part->rgb), 0};
      needed = 1;
    } else {
      // The run has no flags of its own, so the style's are worked out from 0. Setting 0x1000 and
      // removing 0x1000 ends at 0, and no colour record is needed.
      WORD flags = 0;
      if (given->colorFlagsSet) flags |= part->resultColorFlags;
      if (given->colorFlagsAdded) flags |= part->colorFlags;
      if (given->colorFlagsRemoved) flags &= static_cast<WORD>(~part->removeColorFlags);
      needed = flags != 0 ? 1 : 0;
    }
  } else {
    if (given->color) {
      // Tells a system flag the style asks for from one the run had before; the latter must go
      // when a new RGB colour replaces the old.
      const bool keeps_system = SpecHasSystem(part, given);
      if (part->rgb != 0) {
        color->flags &= static_cast<WORD>(~kColorFlagNoColor);
        color->flags |= kColorFlagRgb;
        if (!keeps_system) color->flags &= static_cast<WORD>(~kColorFlagSystem);
        SetComponents(color, part->rgb);
      } else if (part->color == 0 && (color->flags & kColorFlagSystem)) {
        SetComponents(color, 0);
        if (keeps_system) {
          color->flags |= kColorFlagRgb;
        } else {
          color->flags &= static_cast<WORD>(~kColorFlagSystem);
        }
      } else if (part->color == 0) {
        // A value whose only flag is RGB (0x0001) ends with flags 0 here, so the test below
        // reports that no colour record is needed.
        color->flags &= static_cast<WORD>(~kColorFlagRgb);
      }
    }
    needed = color->flags != 0 ? 1 : 0;
  }

  // 4. Attributes.
  BYTE a = f[kAttributes];
  if (given->attributesSet) a = part->attributes;
  if (given->attributesAdded) a |= part->addAttributes;
  if (given->attributesRemoved) {
    const BYTE r = part->removeAttributes;
    // The bits to keep are judged on the attributes after setting and adding. For an embossed run
    // and a mask of superscript, the kept bit empties cleared and the run stays embossed.
    const BYTE cleared = static_cast<BYTE>(r & ~KeptRemoveBits(a, r));
    a &= static_cast<BYTE>(~cleared);
  }
  f[kAttributes] = a;

  // 5. Effect.
  fx = (a & kFontEffect) ? 1 : 0;
  return 0;
}

int StyleMatchesMask(const BYTE f[4], const NotesColorValue* color, const RTFontPart* part,
                     const RTFontGiven* given) {
  if (f == nullptr || part == nullptr || given == nullptr) return 0;
  if (!BaseMatches(f, part, given)) return 0;
  if (given->color) {
    const bool spec_rgb = (part->resultColorFlags & kColorFlagRgb) != 0;
    if (color != nullptr && ((color->flags & kColorFlagRgb) != 0) != spec_rgb) {
      // One side names its colour by RGB, the other by index: compare the
      // colours themselves.
      const bool same_rgb = (color->flags & kColorFlagRgb) && ValueHasRgb(color, part->rgb);
      // The index test comes first, so PaletteRgb is asked for indexes 0 to 15 only.
      const bool standard = part->color < kPaletteStandardColors &&
                            ValueHasRgb(color, PaletteRgb(part->color));
      if (!same_rgb && !standard) return 0;
    } else {
      if (f[kColor] != part->color) return 0;
      // A run without a colour value cannot carry an RGB colour, so equal indexes are not enough
      // when the style has one.
      if (color == nullptr && part->rgb != 0) return 0;
    }
  }
  // Without a colour value the run has no highlights. 0x1000 is the lowest highlight bit, so a
  // style setting only 0x0008 passes and one setting any highlight fails.
  if (given->colorFlagsSet) {
    if (color != nullptr) {
      if ((color->flags & kHighlightBits) != (part->resultColorFlags & kHighlightBits)) return 0;
    } else if (part->resultColorFlags >= 0x1000) {
      return 0;
    }
  }
  if (given->colorFlagsAdded) {
    if (color != nullptr) {
      if ((color->flags & part->colorFlags) == 0) return 0;
    } else if (part->colorFlags != 0) {
      return 0;
    }
  }
  if (given->colorFlagsRemoved) {
    if (color != nullptr) {
      if ((color->flags & part->removeColorFlags) != 0) return 0;
    } else if (part->removeColorFlags != 0) {
      return 0;
    }
  }
  return 1;
}

// Colour is judged by index alone; the style's RGB and its colour flags play no part.
int FontMatchesMask(const BYTE f[4], const RTFontPart* part, const RTFontGiven* given) {
  if (f == nullptr || part == nullptr || given == nullptr) return 0;
  if (!BaseMatches(f, part, given)) return 0;
  if (given->color && f[kColor] != part->color) return 0;
  return 1;
}

}  // namespace qv
