// The descriptor table of every stored structure, and the signature table
// of the rich-text records. This is the one place where structure layouts
// live; canon.cpp walks them.
//
// A descriptor lists the fields in stored order as "kind Name" or
// "kind[count] Name". Kinds: u8, char, u16, i16, u32, i32, f64, fontid
// (FONTID, a 4-aligned u32), td (TIMEDATE), unid (UNIVERSALNOTEID), color
// (COLOR_VALUE), or the name of another structure of this table. Stored
// form is the fields packed; host form puts each at a multiple of its
// alignment and pads the end to the widest alignment.
#include "platform/canon_table.h"

namespace qv::canon_detail {

// Nested structures are named by their text, and a row may name one that stands later:
// VIEW_TABLE_FORMAT (29) uses VIEW_FORMAT_HEADER (42), and ELEMENTHEADER uses the colour structure
// at 690. So row order can't be relied on to resolve a name, and renaming a row breaks each text
// that uses it. Changing a kind, count or field order shifts later offsets in both forms. In
// FILEOBJECT the stored size is 6+10+4+8+8 = 36; in host form the header grows to 8, the five
// WORDs end at 18, FileSize moves to 20 and the size is 40.
const DescriptorText kDescriptors[] = {
    // Structures embedded in others (our own codes).
    {0xF000, "BSIG", true, "u8 Signature, u8 Length"},
    {0xF001, "WSIG", true, "u16 Signature, u16 Length"},
    {0xF002, "LSIG", true, "u16 Signature, u32 Length"},
    {0xF003, "FONTID", true, "fontid Value"},
    {0xF004, "LENGTH_VALUE", true, "u16 Flags, f64 Length, u8 Units, u8 Reserved"},
    {0xF005, "RECTSIZE", true, "u16 width, u16 height"},
    {0xF006, "CROPRECT", true, "u16 left, u16 top, u16 right, u16 bottom"},
    {0xF007, "NFMT", true, "u8 Digits, u8 Format, u8 Attributes, u8 Unused"},
    {0xF008, "TFMT", true, "u8 Date, u8 Time, u8 Zone, u8 Structure"},
    {0xF009, "OLE_GUID", true, "u32 Data1, u16 Data2, u16 Data3, u8[8] Data4"},
    {0xF00A, "ELEMENTHEADER", true,
     "u16 wLeft, u16 wTop, u16 wWidth, u16 wHeight, fontid FontID, u8 byBackColor, u8 bSpare, "
     "color BackgroundColor"},
    // Item-level and record structures by their stored type codes.
    {0, "WORD", true, "u16 Value"},
    {1, "DWORD", true, "u32 Value"},
    {2, "NUMBER", true, "f64 Value"},
    {10, "TIMEDATE", true, "u32[2] Innards"},
    {15, "DBID", true, "td ID"},
    {27, "OBJECT_DESCRIPTOR", true, "u16 ObjectType, u32 RRV"},
    {28, "UNIVERSALNOTEID", true, "td File, td Note"},
    // The stored design of a view ($ViewFormat, platform/view.h): the table
    // format (which begins with the format header), then one column format
    // per column.
    {29, "VIEW_TABLE_FORMAT", true, "VIEW_FORMAT_HEADER Header, u16 Columns, u16 Flags"},
    {30, "VIEW_COLUMN_FORMAT", true,
     "u16 Flags1, u16 Flags2, u16 DisplayWidth, fontid FontID, u16 ItemNameSize, "
     "u16 TitleSize, u16 FormulaSize, u16 ConstantValueSize"},
    {33, "NOTELINK", true, "td File, unid View, unid Note"},
    {42, "VIEW_FORMAT_HEADER", true, "u8 Version, u8 Type"},
    {58, "FILEOBJECT", true,
     "OBJECT_DESCRIPTOR Header, u16 FileNameLength, u16 HostType, u16 CompressionType, "
     "u16 FileAttributes, u16 Flags, u32 FileSize, td FileCreated, td FileModified"},
    {68, "CDKEYWORD", true, "WSIG Header, fontid FontID, u16 Keywords, u16 Flags"},
    {72, "CDLINK2", true, "WSIG Header, u16 LinkID"},
    {97, "CDLINKEXPORT2", true, "WSIG Header, NOTELINK NoteLink"},
    {109, "CDPARAGRAPH", true, "BSIG Header"},
    {110, "CDPABDEFINITION", true,
     "WSIG Header, u16 PABID, u16 JustifyMode, u16 LineSpacing, u16 ParagraphSpacingBefore, "
     "u16 ParagraphSpacingAfter, u16 LeftMargin, u16 RightMargin, u16 FirstLineLeftMargin, "
     "u16 Tabs, i16[20] Tab, u16 Flags, u32 TabTypes, u16 Flags2"},
    {111, "CDPABREFERENCE", true, "BSIG Header, u16 PABID"},
    {112, "CDFIELD_PRE_36", true,
     "WSIG Header, u16 Flags, u16 DataType, u16 ListDelim, NFMT NumberFormat, "
     "TFMT TimeFormat, fontid FontID, u16 DVLength, u16 ITLength, u16 Unused1, u16 IVLength, "
     "u16 NameLength, u16 DescLength"},
    {113, "CDTEXT", true, "WSIG Header, fontid FontID"},
    {114, "CDDOCUMENT", true,
     "BSIG Header, u16 PaperColor, u16 FormFlags, u16 NotePrivileges, u16 FormFlags2, "
     "u16 InherFieldNameLength, u16 PaperColorExt, color PaperColorValue, u16 FormFlags3, "
     "u16[1] Spare"},
    // Metafile and bitmap records: only their header is known; the rest of
    // such a record is carried as it is.
    {115, "CDMETAFILE", false, "WSIG Header"},
    {116, "CDBITMAP", false, "WSIG Header"},
    {117, "CDHEADER", true,
     "WSIG Header, u8 FontPitchAndFamily, char[32] FontName, fontid Font, u16 HeadLength"},
    {118, "CDFIELD", true,
     "WSIG Header, u16 Flags, u16 DataType, u16 ListDelim, NFMT NumberFormat, "
     "TFMT TimeFormat, fontid FontID, u16 DVLength, u16 ITLength, u16 TabOrder, u16 IVLength, "
     "u16 NameLength, u16 DescLength, u16 TextValueLength"},
    {119, "CDFONTTABLE", true, "WSIG Header, u16 Fonts"},
    {120, "CDFACE", true, "u8 Face, u8 Family, char[32] Name"},
    {162, "CDBITMAPHEADER", true,
     "LSIG Header, RECTSIZE Dest, RECTSIZE Crop, u16 Flags, u16 wReserved, u32 lReserved, "
     "u16 Width, u16 Height, u16 BitsPerPixel, u16 SamplesPerPixel, u16 BitsPerSample, "
     "u16 SegmentCount, u16 ColorCount, u16 PatternCount"},
    {163, "CDBITMAPSEGMENT", true, "LSIG Header, u32[2] Reserved, u16 ScanlineCount, u16 DataSize"},
    {164, "CDCOLORTABLE", true, "LSIG Header"},
    {165, "CDPATTERNTABLE", true, "LSIG Header"},
    {166, "CDGRAPHIC", true,
     "LSIG Header, RECTSIZE DestSize, RECTSIZE CropSize, CROPRECT CropOffset, u16 fResize, "
     "u8 Version, u8 bFlags, u16 wReserved"},
    {167, "CDPMMETAHEADER", true,
     "LSIG Header, i16 mm, i16 xExt, i16 yExt, RECTSIZE OriginalDisplaySize, "
     "u32 MetafileSize, u16 SegCount"},
    {168, "CDWINMETAHEADER", true,
     "LSIG Header, i16 mm, i16 xExt, i16 yExt, RECTSIZE OriginalDisplaySize, "
     "u32 MetafileSize, u16 SegCount"},
    {169, "CDMACMETAHEADER", true,
     "LSIG Header, RECTSIZE OriginalDisplaySize, u32 MetafileSize, u16 SegCount"},
    {170, "CDCGMMETA", true, "LSIG Header, i16 mm, i16 xExt, i16 yExt, RECTSIZE OriginalSize"},
    {171, "CDPMMETASEG", true, "LSIG Header, u16 DataSize, u16 SegSize"},
    {172, "CDWINMETASEG", true, "LSIG Header, u16 DataSize, u16 SegSize"},
    {173, "CDMACMETASEG", true, "LSIG Header, u16 DataSize, u16 SegSize"},
    {174, "CDDDEBEGIN", true,
     "WSIG Header, char[32] ServerName, char[100] TopicName, char[64] ItemName, u32 Flags, "
     "char[80] PasteEmbedDocName, u16 EmbeddedDocCount, u16 ClipFormat"},
    {175, "CDDDEEND", true, "WSIG Header, u32 Flags"},
    {176, "CDTABLEBEGIN", true,
     "BSIG Header, u16 LeftMargin, u16 HorizInterCellSpace, u16 VertInterCellSpace, "
     "u16 V4HorizInterCellSpace, u16 V4VertInterCellSpace, u16 Flags"},
    {177, "CDTABLECELL", true,
     "BSIG Header, u8 Row, u8 Column, u16 LeftMargin, u16 RightMargin, u16 FractionalWidth, "
     "u8 Border, u8 Flags, u16 v42Border, u8 RowSpan, u8 ColumnSpan, u16 BackgroundColor"},
    {178, "CDTABLEEND", true, "BSIG Header, u32 Spare"},
    {188, "CDSTYLENAME", true, "BSIG Header, u32 Flags, u16 PABID, char[36] StyleName"},
    {218, "CDOLEBEGIN", true,
     "WSIG Header, u16 Version, u32 Flags, u16 ClipFormat, u16 AttachNameLength, "
     "u16 ClassNameLength, u16 TemplateNameLength"},
    {219, "CDOLEEND", true, "WSIG Header, u32 Flags"},
    {230, "CDHOTSPOTBEGIN", true, "WSIG Header, u16 Type, u32 Flags, u16 DataLength"},
    {231, "CDHOTSPOTEND", true, "BSIG Header"},
    {237, "CDBUTTON", true,
     "WSIG Header, u16 Flags, u16 Width, u16 Height, u16 Lines, fontid FontID"},
    {308, "CDBAR", true, "WSIG Header, u32 Flags, fontid FontID"},
    {340, "CDACTION", true,
     "LSIG Header, u16 Type, u16 IconIndex, u32 Flags, u16 TitleLen, u16 FormulaLen, "
     "u32 ShareId"},
    {342, "CDEXTFIELD", true,
     "WSIG Header, u32 Flags1, u32 Flags2, u16 EntryHelper, u16 EntryDBNameLen, "
     "u16 EntryViewNameLen, u16 EntryColumnNumber"},
    {343, "CDLAYOUT", true,
     "BSIG Header, u16 wLeft, u16 wWidth, u16 wHeight, u32 Flags, u16 wGridSize, "
     "u8[14] Reserved"},
    {344, "CDLAYOUTTEXT", true,
     "BSIG Header, ELEMENTHEADER ElementHeader, u32 Flags, u8[16] Reserved"},
    {345, "CDLAYOUTEND", true, "BSIG Header, u8[16] Reserved"},
    {346, "CDLAYOUTFIELD", true,
     "BSIG Header, ELEMENTHEADER ElementHeader, u32 Flags, u8 bFieldType, u8[15] Reserved"},
    {350, "CDDOCAUTOLAUNCH", true,
     "WSIG Header, u32 ObjectType, u32 HideWhenFlags, u32 LaunchWhenFlags, u32 OleFlags, "
     "u32 CopyToFieldFlags, u32 Spare1, u32 Spare2, u16 FieldNameLength, OLE_GUID OleObjClass"},
    {358, "CDPABHIDE", true, "WSIG Header, u16 PABID, u8[8] Reserved"},
    {359, "CDPABFORMULAREF", true, "BSIG Header, u16 SourcePABID, u16 DestPABID"},
    {360, "CDACTIONBAR", true,
     "BSIG Header, u16 BackColor, u16 LineColor, u16 LineStyle, u16 BorderStyle, "
     "u16 BorderWidth, u32 dwFlags, u32 ShareID, fontid FontID, u16 BtnHeight, u16 HeightSpc"},
    {379, "CDOLEOBJ_INFO", true,
     "WSIG Header, u16 FileObjNameLength, u16 DescriptionNameLength, u16 FieldNameLength, "
     "u16 TextIndexObjNameLength, OLE_GUID OleObjClass, u16 StorageFormat, u16 DisplayFormat, "
     "u32 Flags, u16 StorageFormatAppearedIn, u16 HTMLDataLength, u16 AssociatedFILEsLength, "
     "u16 Reserved3, u32 Reserved4"},
    {407, "CDLAYOUTGRAPHIC", true,
     "BSIG Header, ELEMENTHEADER ElementHeader, u32 Flags, u8[16] Reserved"},
    {466, "CDLAYOUTBUTTON", true,
     "BSIG Header, ELEMENTHEADER ElementHeader, u32 Flags, u8[16] Reserved"},
    {482, "CDLSOBJECT", true, "WSIG Header, u32 CodeSize, u8[4] Reserved"},
    {492, "CDHTMLHEADER", true, "WSIG Header, u16 wSegments"},
    {493, "CDHTMLSEGMENT", true, "WSIG Header, u16 wHTMLLength"},
    {508, "CDTEXTEFFECT", true, "WSIG Header, fontid FontEffectID"},
    {515, "CDSTORAGELINK", true,
     "WSIG Header, u16 StorageType, u16 LoadType, u16 Flags, u16 DataLength, u16[6] Reserved"},
    {541, "CDTRANSPARENTTABLE", true, "LSIG Header, u16 Reserved, u16 TransparentCount"},
    {554, "CDALTERNATEBEGIN", true,
     "WSIG Header, u16 Type, u32 SequenceNumber, u32 Flags, u16 DataLength"},
    {555, "CDALTERNATEEND", true, "BSIG Header, u32 Flags"},
    {556, "CDOLERTMARKER", true, "WSIG Header, u32 Flags"},
    {559, "CDANCHOR", true, "WSIG Header, u16 Datalength, u32 Reserved"},
    {560, "CDHRULE", true,
     "WSIG Header, u32 Flags, u16 Width, u16 Height, u16 Color, u16 GradientColor"},
    {561, "CDALTTEXT", true, "WSIG Header, u16 wLength, u16 Reserved1, u32 Reserved2"},
    {564, "CDHTMLBEGIN", true, "WSIG Header, u8[4] Spares"},
    {565, "CDHTMLEND", true, "WSIG Header, u8[4] Spares"},
    {566, "CDHTMLFORMULA", true,
     "WSIG Header, u32 dwFlags, u8 cbLevel, u8 cbReserved, u16 Reserved"},
    {577, "CDBEGINRECORD", true, "BSIG Header, u16 Version, u16 Signature"},
    {578, "CDENDRECORD", true, "BSIG Header, u16 Version, u16 Signature"},
    {579, "CDVERTICALALIGN", true, "BSIG Header, u16 Alignment"},
    {580, "CDFLOAT", true, "BSIG Header, u16 Float"},
    {581, "CDTIMERINFO", true, "BSIG Header, u32 Interval, u16[4] Reserved"},
    {582, "CDTABLEROWHEIGHT", true, "BSIG Header, u16 RowHeight"},
    {583, "CDTABLELABEL", true, "WSIG Header, char[128] Label, u16[3] Reserved, u16 Flags"},
    {610, "CDTRANSITION", true, "WSIG Header, u16 Type, u16[4] Reserved"},
    {611, "CDPLACEHOLDER", true,
     "WSIG Header, u16 Type, u32 Flags, u16 Width, u16 Height, fontid FontID, u16 Characters, "
     "u16 SpaceBetween, u16 TextAlignment, u16 SpaceWord, fontid[2] SubFontID, "
     "u16 DataLength, color BackgroundColor, color ColorRGB, u16 SpareWord, u32[3] Spare"},
    {615, "CDEMBEDDEDVIEW", true,
     "WSIG Header, u32 Flags, fontid SpareFontID, u16 RestrictFormulaLength, u16 WebLines, "
     "u16 NameLength, u16 wSpare, u32[3] Spare"},
    {620, "CDEMBEDDEDOUTLINE", true,
     "WSIG Header, u32 Flags, u32[3] Unused, u16 Alignment, u16 SpaceBetweenEntries, "
     "u16 LabelLength, u16 Style, u16 Title_VOffset, u16 Title_HOffset, u16 Title_Height, "
     "u16 TopLevel_VOffset, u16 TopLevel_HOffset, u16 TopLevel_Height, u16 SubLevel_VOffset, "
     "u16 SubLevel_HOffset, u16 SubLevel_Height, u16 NameLength, u16 TargetFrameLength, "
     "fontid[3] SelectFontID, fontid[3] MouseFontID, u16[3] Font_VOffset, "
     "u16[3] Font_HOffset, u16[3] Align, color Control_BackColor, color[9] BackColor, "
     "color[3] SelectFontColor, u16[4] Repeat, u16[4] Background_Align, "
     "u16[4] Background_VOffset, u16[4] Background_HOffset, u16[4] wBackground_Image, "
     "color[3] NormalFontColor, color[3] MouseFontColor, u16 RootLength, "
     "u16 TopLevel_PixelHeight, u16 wColWidth, u16 SpareWord, u32[4] Spare"},
    {621, "CDREGIONBEGIN", true,
     "WSIG Header, u16 Version, u16 Flags, u16 RegionNum, char[36] RegionName"},
    {622, "CDREGIONEND", true, "WSIG Header, u16 RegionNum, char[36] RegionName"},
    {623, "CDCELLBACKGROUNDDATA", true, "WSIG Header, u8 Repeat, u8[1] Spare, u32 SpareDWORD"},
    {626, "CDFRAMESETHEADER", true, "WSIG Header, u16 Version, u16 RecCount, u32[4] Reserved"},
    {627, "CDFRAMESET", true,
     "WSIG Header, u32 Flags, u8 BorderEnable, u8 byAvail1, u16 Reserved1, u16 Reserved2, "
     "u16 FrameBorderWidth, u16 Reserved3, u16 FrameSpacingWidth, u16 Reserved4, "
     "color ReservedColor1, color ReservedColor2, u16 RowQty, u16 ColQty, u16 Reserved5, "
     "u16 Reserved6, color FrameBorderColor, u8 ThemeSetting, u8 Reserved7"},
    {628, "CDFRAME", true,
     "WSIG Header, u32 Flags, u16 DataFlags, u8 BorderEnable, u8 NoResize, "
     "u16 ScrollBarStyle, u16 MarginWidth, u16 MarginHeight, u32 dwReserved, "
     "u16 FrameNameLength, u16 Reserved1, u16 FrameTargetLength, color FrameBorderColor, "
     "u16 wReserved"},
    {629, "CDTARGET", true, "WSIG Header, u16 TargetLength, u16 Flags, u32 Reserved"},
    {631, "CDRESOURCE", true,
     "WSIG Header, u32 Flags, u16 Type, u16 ResourceClass, u16 Length1, u16 ServerHintLength, "
     "u16 FileHintLength, u8[8] Reserved"},
    {632, "CDMAPELEMENT", true,
     "WSIG Header, u32 Flags, u16 MapNameLength, u16 LastDefaultRegionID, "
     "u16 LastRectRegionID, u16 LastCircleRegionID, u16 LastPolyRegionID, u8[16] Reserved"},
    {633, "CDAREAELEMENT", true,
     "WSIG Header, u32 Flags, u16 Shape, u16 TabIndex, u16 AccessKey, u8[16] Reserved"},
    {636, "CDEMBEDDEDCTL", true,
     "WSIG Header, u32 CtlStyle, u16 Flags, u16 Width, u16 Height, u16 Version, u16 CtlType, "
     "u16 MaxChars, u16 MaxLines, u16 Percentage, u32[3] Spare"},
    {637, "CDEVENT", true,
     "WSIG Header, u32 Flags, u16 EventType, u16 ActionType, u32 ActionLength, "
     "u16 SignatureLength, u8[14] Reserved"},
    {639, "MIME_PART", true,
     "u16 wVersion, u32 dwFlags, u8 cPartType, u8 cSpare, u16 wByteCount, u16 wBoundaryLen, "
     "u16 wHeadersLen, u16 wSpare, u32 dwSpare"},
    {640, "CDPRETABLEBEGIN", true,
     "WSIG Header, u32 Flags, u8 Rows, u8 Columns, u32 ColumnSizingBits1, "
     "u32 ColumnSizingBits2, u8 ViewerType, u8 Spare, u16 MinRowHeight, u16[1] Spares, "
     "u32 StyleColor1, u32 StyleColor2, color InnerBorderColor, u16 NameLength, "
     "u16 ImagePacketLength, u16 RowLabelDataLength"},
    {645, "CDCOLOR", true, "BSIG Header, color Color"},
    {646, "CDBORDERINFO", true,
     "WSIG Header, u32 Flags, u16 BorderStyle, u16 BorderWidthTop, u16 BorderWidthLeft, "
     "u16 BorderWidthBottom, u16 BorderWidthRight, u32 dwSpare, u16 BorderFlags, "
     "u16 DropShadowWidth, u16 InnerWidthTop, u16 InnerWidthLeft, u16 InnerWidthBottom, "
     "u16 InnerWidthRight, u16 OuterWidthTop, u16 OuterWidthLeft, u16 OuterWidthBottom, "
     "u16 OuterWidthRight, color Color, u16[5] wSpares"},
    {672, "CDEXT2FIELD", true,
     "WSIG Header, u8 NumSymPref, u8 NumSymFlags, u32 DecimalSymLength, "
     "u32 MilliSepSymLength, u32 NegativeSymLength, u16 MilliGroupSize, i16 VerticalSpacing, "
     "i16 HorizontalSpacing, u16 Unused2, u16 FirstFieldLimitType, u8 CurrencyPref, "
     "u8 CurrencyType, u8 CurrencyFlags, u32 CurrencySymLength, u32 ISOCountry, "
     "u16 ThumbnailImageWidth, u16 ThumbnailImageHeight, u16 wThumbnailImageFileNameLength, "
     "u16 wIMOnlineNameFormulaLen, u8 DTPref, u32 DTFlags, u32 DTFlags2, u8 DTDOWFmt, "
     "u8 DTYearFmt, u8 DTMonthFmt, u8 DTDayFmt, u8 DTDsep1Len, u8 DTDsep2Len, u8 DTDsep3Len, "
     "u8 DTTsepLen, u8 DTDShow, u8 DTDSpecial, u8 DTTShow, u8 DTTZone, u32 Unused5, "
     "u8 ECFlags, u8 Unused612, u16 wCharacters, u16 wInputEnabledLen, u16 wIMGroupFormulaLen"},
    {674, "CDEMBEDDEDSCHEDCTL", true,
     "WSIG Header, u32 Flags, u16 TargetFrameLength, u16 DisplayStartDTItemFormulaLength, "
     "u16 HrsPerDayItemFormulaLength, u16 ReqPeopleItemsFormulaLength, color BusyTimeColor, "
     "color FreeTimeColor, color NoDataColor, color DataRestrictedColor, color GridLineColor, "
     "u16 NameColWidth, u16 PeopleLines, u16 RoomsLines, u16 ResourcesLines, "
     "u16[5] SpareWORD, u32[13] SpareDWORD"},
    {675, "RFC822ITEMDESC", true,
     "u16 wVersion, u32 dwFlags, u16 wNotesNativeLen, u16 w822NameLen, u16 w822DelimLen, "
     "u16 w822BodyLen"},
    {690, "COLOR_VALUE", true,
     "u16 Flags, u8 Component1, u8 Component2, u8 Component3, u8 Component4"},
    {695, "CDBLOBPART", true, "WSIG Header, u16 OwnerSig, u16 Length, u16 BlobMax, u8[8] Reserved"},
    {705, "CDIMAGEHEADER", true,
     "LSIG Header, u16 ImageType, u16 Width, u16 Height, u32 ImageDataSize, u32 SegCount, "
     "u32 Flags, u32 Reserved"},
    {706, "CDIMAGESEGMENT", true, "LSIG Header, u16 DataSize, u16 SegSize"},
    {708, "CDIDNAME", true,
     "WSIG Header, u16 Length, u16 wClassLen, u16 wStyleLen, u16 wTitleLen, u16 wExtraLen, "
     "u16 wNameLen, u8[10] reserved"},
    {719, "CDACTIONBAREXT", true,
     "WSIG Header, color BackColor, color LineColor, color FontColor, color ButtonColor, "
     "u16 BtnBorderDisplay, u16 wAppletHeight, u16 wBarBackgroundRepeat, u8 BtnWidthStyle, "
     "u8 BtnTextJustify, u16 wBtnWidthAbsolute, u16 wBtnInternalMargin, u32 dwFlags, "
     "fontid barFontID, LENGTH_VALUE barHeight, u32[12] Spare"},
    {722, "CDLINKCOLORS", true,
     "WSIG Header, u32 dwFlags, color unvisitedColor, color activeColor, color visitedColor, "
     "u32[4] dwSpares"},
    {728, "CDCAPTION", true,
     "WSIG Header, u16 wLength, u8 Position, fontid FontID, color FontColor, u8[11] Reserved"},
    {742, "CDFIELDHINT", true, "WSIG Header, u16 HintTextLength, u16 Flags, u16 Spare, u32 Spare2"},
    {756, "CDINLINE", true, "WSIG Header, u16 wDatalength, u32 dwFlags, u32[4] dwReserved"},
    {765, "CDTEXTPROPERTIESTABLE", true, "WSIG Header, u16 NumberOfEntries"},
    {766, "CDSPANRECORD", true, "BSIG Header, u32 PropID"},
    {767, "CDDECSFIELD", true,
     "WSIG Header, u16 Flags, u16 ExternalNameLength, u16 MetadataNameLength, "
     "u16 DCRNameLength, u16[8] Spare"},
    {808, "CDLAYER", true, "BSIG Header, u32[4] Reserved"},
    {809, "CDPOSITIONING", true,
     "BSIG Header, u8 Scheme, u8 bReserved, i32 ZIndex, LENGTH_VALUE Top, LENGTH_VALUE Left, "
     "LENGTH_VALUE Bottom, LENGTH_VALUE Right, f64 BrowserLeftOffset, f64 BrowserRightOffset"},
    {810, "CDBOXSIZE", true,
     "BSIG Header, LENGTH_VALUE Width, LENGTH_VALUE Height, LENGTH_VALUE[4] Reserved, "
     "u32[4] dwReserved"},
    {816, "CDEMBEDDEDEDITCTL", true,
     "WSIG Header, u32 Flags, u16 NameLength, u16[5] SpareWORD, u32[11] SpareDWORD"},
    {818, "CDEMBEDDEDSCHEDCTLEXTRA", true,
     "WSIG Header, u16 FixedPartLength, u32 Flags, color SchedHdrBkgndColor, "
     "color SchedHdrFontColor, color SchedBkgndColor, color NameHdrBkgndColor, "
     "color NameHdrFontColor, color NameBkgndColor, color NameMouseBkgndColor, "
     "color NameSelectBkgndColor, color NameFontColor, color NameMouseFontColor, "
     "color NameSelectFontColor, u16 OptPeopleItemsFormulaLength, "
     "u16 ReqRoomsItemsFormulaLength, u16 OptRoomsItemsFormulaLength, "
     "u16 ReqResourcesItemsFormulaLength, u16 OptResourcesItemsFormulaLength, "
     "u16 IntervalStartDTItemFormulaLength, u16 IntervalEndDTItemFormulaLength, "
     "u16 SchedulerNameLength, u16 PeopleTitleLength, u16 RoomsTitleLength, "
     "u16 ResourcesTitleLength, u16 IntervalChangeEventFormulaLength, color ProfileColor, "
     "u16 SchedDetailItemsFormulaLength, color SuggBkgndColor, color SuggMouseBkgndColor, "
     "color SuggSelectBkgndColor, u16 DetailDisplayFormFormulaLength, "
     "u16 SuggestionsAvailEventFormulaLength, u16[2] wReserved, u32[6] dwReserved"},
    {822, "CDBACKGROUNDPROPERTIES", true,
     "BSIG Header, u8 Repeat, u8 bReserved, LENGTH_VALUE lvReservedX, "
     "LENGTH_VALUE lvReservedY, u32[4] dwReserved"},
    {833, "CDTEXTPROPERTY", true,
     "WSIG Header, char[128] TextStyleName, char[8] LangName, u32 PropID, u32 Flags, "
     "u32 Reserved2, u32 Reserved3"},
    {834, "CDDATAFLAGS", true, "BSIG Header, u16 nFlags, u16 elemType, u32 dwReserved"},
    {835, "CDFILEHEADER", true,
     "LSIG Header, u16 FileExtLen, u32 FileDataSize, u32 SegCount, u32 Flags, u32 Reserved"},
    {836, "CDFILESEGMENT", true, "LSIG Header, u16 DataSize, u16 SegSize, u32 Flags, u32 Reserved"},
    {847, "CDEVENTENTRY", true,
     "WSIG Header, u16 wPlatform, u16 wEventId, u16 wActionType, u16 wReserved, u32 dwReserved"},
    {848, "CDACTIONEXT", true,
     "WSIG Header, u32 dwFlags, u16 wControlType, u16 wControlFormulaLen, "
     "u16 wLabelFormulaLen, u16 wParentLabelFormulaLen, u16 wCompActionIDLen, "
     "u16 wProgrammaticUseTxtLen, u32[2] dwExtra"},
    {849, "CDEMBEDDEDCALCTL", true,
     "WSIG Header, u32 Flags, color HeaderBkgnd, color SelectionColor, u16 TargetFrameLength, "
     "u32[10] Spare"},
    {857, "CDTABLEDATAEXTENSION", true,
     "WSIG Header, u32 dwColumnSizeToFitBits1, u32 dwColumnSizeToFitBits2, "
     "u16 wEqualSizeTabsWidthX, u16 wTabsIndentWidthX, u16 wAvailable3, u16 wAvailable4, "
     "u32 dwAvailable5, u32 dwAvailable6, u32 dwAvailable7, u32 dwAvailable8, "
     "u32 dwAvailable9, u16 wcTabLabelFont, u16 wAvailableLength11, u16 wAvailableLength12, "
     "u16 wExtension2Length"},
    {909, "CDLARGEPARAGRAPH", true, "WSIG Header, u16 Version, u16 Flags, u32[2] Spare"},
    {912, "CDIGNORE", true, "BSIG Header, u16 wNotesVersion, u32 dwFlags, u32[6] dwUnused"},
    {934, "CDEMBEDEXTRAINFO", true, "WSIG Header, u16 NameLength, u32 Flags, u32[5] Reserved"},
    // The second image header: two WORDs, then four DWORDs.
    {0xF00B, "CDIMAGEHEADER2", false,
     "BSIG Header, u16 ImageType, u32 ImageDataSize, u32 SegCount, u32 Flags, u32 Reserved"},
};
// The array's length comes from its initializer, so a new row is counted without an edit here and
// the table needs no end marker. The sizeof division works only where the complete array type is
// visible, which is why the count is computed beside the table. Widening one embedded structure
// reaches every row that nests it: LENGTH_VALUE is 12 bytes stored but 24 in host form, because
// its f64 moves from offset 2 to 8 and the end is padded. CDBOXSIZE holds six of them, so it is
// 2+72+16 = 90 bytes stored and 8+144+16 = 168 in host form.
const size_t kDescriptorCount = sizeof kDescriptors / sizeof kDescriptors[0];

// The rich-text signatures: node-form signature, header kind, structure type
// of the fixed part, host size of the fixed part, name. 0xFF87 and 0xFF88
// have no fixed host size; 0xFFBE is a word record whose structure begins
// with a long header (its WORD length at offset 2 reads right because the
// high half of the DWORD is 0).
const SignatureRow kSignatures[] = {
    {0x0052, 'B', CANON_CDIMAGEHEADER2, 20, "IMAGEHEADER2"},
    {0x0059, 'B', 912, 32, "IGNORE"},
    {0x0060, 'L', 836, 20, "FILESEGMENT"},
    {0x0061, 'L', 835, 28, "FILEHEADER"},
    {0x0062, 'B', 834, 12, "DATAFLAGS"},
    {0x0063, 'B', 822, 72, "BACKGROUNDPROPERTIES"},
    {0x006A, 'B', 810, 168, "BOXSIZE"},
    {0x006B, 'B', 809, 120, "POSITIONING"},
    {0x006C, 'B', 808, 20, "LAYER"},
    {0x006E, 'B', 766, 8, "SPAN_END"},
    {0x006F, 'B', 766, 8, "SPAN_BEGIN"},
    {0x0072, 'B', 645, 8, "BACKGROUNDCOLOR"},
    {0x007C, 'L', 706, 12, "IMAGESEGMENT"},
    {0x007D, 'L', 705, 32, "IMAGEHEADER"},
    {0x007F, 'B', 231, 2, "V5HOTSPOTEND"},
    {0x0080, 'B', 114, 24, "DOCUMENT_PRE_26"},
    {0x0081, 'B', 109, 2, "PARAGRAPH"},
    {0x0083, 'B', 111, 4, "PABREFERENCE"},
    {0x0086, 'B', 114, 24, "DOCUMENT"},
    {0x008C, 'B', 72, 6, "LINK"},
    {0x008D, 'B', 97, 44, "LINKEXPORT"},
    {0x0095, 'L', 162, 40, "BITMAPHEADER"},
    {0x0096, 'L', 163, 20, "BITMAPSEGMENT"},
    {0x0097, 'L', 164, 8, "COLORTABLE"},
    {0x0098, 'L', 165, 8, "PATTERNTABLE"},
    {0x0099, 'L', 166, 32, "GRAPHIC"},
    {0x009A, 'L', 171, 12, "PMMETASEG"},
    {0x009B, 'L', 172, 12, "WINMETASEG"},
    {0x009C, 'L', 173, 12, "MACMETASEG"},
    {0x009D, 'L', 170, 20, "CGMMETA"},
    {0x009E, 'L', 167, 28, "PMMETAHEADER"},
    {0x009F, 'L', 168, 28, "WINMETAHEADER"},
    {0x00A0, 'L', 169, 20, "MACMETAHEADER"},
    {0x00A3, 'B', 176, 14, "TABLEBEGIN"},
    {0x00A4, 'B', 177, 18, "TABLECELL"},
    {0x00A5, 'B', 178, 8, "TABLEEND"},
    {0x00A6, 'B', 188, 48, "STYLENAME"},
    {0x00AA, 'B', 231, 2, "HOTSPOTEND"},
    {0x00AE, 'B', 231, 2, "V4HOTSPOTEND"},
    {0x00B7, 'B', 343, 28, "LAYOUT"},
    {0x00B8, 'B', 344, 44, "LAYOUTTEXT"},
    {0x00B9, 'B', 345, 18, "LAYOUTEND"},
    {0x00BA, 'B', 346, 44, "LAYOUTFIELD"},
    {0x00BC, 'B', 359, 6, "PABFORMREF"},
    {0x00BD, 'B', 360, 28, "ACTIONBAR"},
    {0x00C0, 'B', 407, 44, "LAYOUTGRAPHIC"},
    {0x00C2, 'B', 466, 44, "LAYOUTBUTTON"},
    {0x00C5, 'L', 541, 12, "TRANSPARENTTABLE"},
    {0x00C7, 'B', 555, 8, "ALTERNATEEND"},
    {0x00CF, 'B', 176, 14, "NESTEDTABLEBEGIN"},
    {0x00D0, 'B', 177, 18, "NESTEDTABLECELL"},
    {0x00D1, 'B', 178, 8, "NESTEDTABLEEND"},
    {0x00D2, 'B', 645, 8, "COLOR"},
    {0x00D3, 'B', 645, 8, "TABLECELL_COLOR"},
    {0x00DD, 'B', 577, 6, "BEGIN"},
    {0x00DE, 'B', 578, 6, "END"},
    {0x00DF, 'B', 579, 4, "VERTICALALIGN"},
    {0x00E0, 'B', 580, 4, "FLOATPOSITION"},
    {0x00E1, 'B', 581, 16, "TIMERINFO"},
    {0x00E2, 'B', 582, 4, "TABLEROWHEIGHT"},
    {0xFF5A, 'W', 631, 28, "TABLECELL_HREF2"},
    {0xFF5B, 'W', 631, 28, "HREFBORDER"},
    {0xFF5C, 'W', 857, 48, "TABLEDATAEXTENSION"},
    {0xFF5D, 'W', 849, 64, "EMBEDDEDCALCTL"},
    {0xFF5E, 'W', 848, 28, "ACTIONEXT"},
    {0xFF5F, 'W', 847, 16, "EVENT_LANGUAGE_ENTRY"},
    {0xFF65, 'W', 695, 18, "CLIENT_BLOBPART"},
    {0xFF66, 'W', 637, 32, "CLIENT_EVENT"},
    {0xFF68, 'W', 909, 16, "LARGE_PARAGRAPH"},
    {0xFF69, 'W', 818, 160, "EXT_EMBEDDEDSCHED"},
    {0xFF6D, 'W', 767, 28, "DECSFIELD"},
    {0xFF70, 'W', 765, 6, "TEXTPROPERTIESTABLE"},
    {0xFF71, 'W', 631, 28, "HREF2"},
    {0xFF73, 'W', 756, 28, "INLINE"},
    {0xFF74, 'W', 230, 16, "V6HOTSPOTBEGIN_CONTINUATION"},
    {0xFF75, 'W', 629, 12, "TARGET_DBLCLK"},
    {0xFF76, 'W', 728, 32, "CAPTION"},
    {0xFF77, 'W', 722, 44, "LINKCOLORS"},
    {0xFF78, 'W', 631, 28, "TABLECELL_HREF"},
    {0xFF79, 'W', 719, 120, "ACTIONBAREXT"},
    {0xFF7A, 'W', 708, 26, "IDNAME"},
    {0xFF7B, 'W', 708, 26, "TABLECELL_IDNAME"},
    {0xFF7E, 'W', 230, 16, "V5HOTSPOTBEGIN"},
    {0xFF80, 'W', 833, 156, "TEXTPROPERTY"},
    {0xFF82, 'W', 110, 72, "PABDEFINITION"},
    {0xFF84, 'W', 112, 36, "FIELD_PRE_36"},
    {0xFF85, 'W', 113, 8, "TEXT"},
    {0xFF87, 'W', 115, 0, "METAFILE"},
    {0xFF88, 'W', 116, 0, "BITMAP"},
    {0xFF8A, 'W', 118, 40, "FIELD"},
    {0xFF8B, 'W', 119, 6, "FONTTABLE"},
    {0xFF8E, 'W', 117, 48, "HEADER"},
    {0xFF8F, 'W', 68, 12, "KEYWORD"},
    {0xFF91, 'W', 72, 6, "LINK2"},
    {0xFF92, 'W', 97, 44, "LINKEXPORT2"},
    {0xFFA1, 'W', 174, 288, "DDEBEGIN"},
    {0xFFA2, 'W', 175, 8, "DDEEND"},
    {0xFFA7, 'W', 218, 20, "OLEBEGIN"},
    {0xFFA8, 'W', 219, 8, "OLEEND"},
    {0xFFA9, 'W', 230, 16, "HOTSPOTBEGIN"},
    {0xFFAB, 'W', 237, 16, "BUTTON"},
    {0xFFAC, 'W', 308, 12, "BAR"},
    {0xFFAD, 'W', 230, 16, "V4HOTSPOTBEGIN"},
    {0xFFB0, 'W', 342, 20, "EXT_FIELD"},
    {0xFFB1, 'W', 482, 12, "LSOBJECT"},
    {0xFFB2, 'W', 492, 6, "HTMLHEADER"},
    {0xFFB3, 'W', 493, 6, "HTMLSEGMENT"},
    {0xFFBB, 'W', 358, 14, "PABHIDE"},
    {0xFFBE, 'W', 340, 24, "ACTION"},
    {0xFFBF, 'W', 350, 52, "DOCAUTOLAUNCH"},
    {0xFFC1, 'W', 379, 48, "OLEOBJINFO"},
    {0xFFC3, 'W', 508, 8, "TEXTEFFECT"},
    {0xFFC4, 'W', 515, 24, "STORAGELINK"},
    {0xFFC6, 'W', 554, 20, "ALTERNATEBEGIN"},
    {0xFFC8, 'W', 556, 8, "OLERTMARKER"},
    {0xFFC9, 'W', 560, 16, "HORIZONTALRULE"},
    {0xFFCA, 'W', 561, 12, "ALTTEXT"},
    {0xFFCB, 'W', 559, 12, "ANCHOR"},
    {0xFFCC, 'W', 564, 8, "HTMLBEGIN"},
    {0xFFCD, 'W', 565, 8, "HTMLEND"},
    {0xFFCE, 'W', 566, 12, "HTMLFORMULA"},
    {0xFFDC, 'W', 695, 18, "BLOBPART"},
    {0xFFE3, 'W', 583, 140, "TABLELABEL"},
    {0xFFE4, 'W', 113, 8, "BIDI_TEXT"},
    {0xFFE5, 'W', 508, 8, "BIDI_TEXTEFFECT"},
    {0xFFE6, 'W', 621, 46, "REGIONBEGIN"},
    {0xFFE7, 'W', 622, 42, "REGIONEND"},
    {0xFFE8, 'W', 610, 14, "TRANSITION"},
    {0xFFE9, 'W', 742, 16, "FIELDHINT"},
    {0xFFEA, 'W', 611, 64, "PLACEHOLDER"},
    {0xFFEC, 'W', 620, 272, "EMBEDDEDOUTLINE"},
    {0xFFED, 'W', 615, 32, "EMBEDDEDVIEW"},
    {0xFFEE, 'W', 623, 12, "CELLBACKGROUNDDATA"},
    {0xFFEF, 'W', 626, 24, "FRAMESETHEADER"},
    {0xFFF0, 'W', 627, 52, "FRAMESET"},
    {0xFFF1, 'W', 628, 40, "FRAME"},
    {0xFFF2, 'W', 629, 12, "TARGET"},
    {0xFFF4, 'W', 632, 36, "MAPELEMENT"},
    {0xFFF5, 'W', 633, 32, "AREAELEMENT"},
    {0xFFF6, 'W', 631, 28, "HREF"},
    {0xFFF7, 'W', 636, 36, "EMBEDDEDCTL"},
    {0xFFF8, 'W', 561, 12, "HTML_ALTTEXT"},
    {0xFFF9, 'W', 637, 32, "EVENT"},
    {0xFFFB, 'W', 640, 48, "PRETABLEBEGIN"},
    {0xFFFC, 'W', 646, 60, "BORDERINFO"},
    {0xFFFD, 'W', 674, 116, "EMBEDDEDSCHEDCTL"},
    {0xFFFE, 'W', 672, 88, "EXT2_FIELD"},
    {0xFFFF, 'W', 816, 64, "EMBEDDEDEDITCTL"},
};
// This count follows the rows, now 148, the figure given beside CanonSignatureCount in canon.h, so
// adding a row means updating that note. Rows stand in ascending signature order, each signature
// once, but types repeat: 631 serves five signatures, so a type does not identify a record. A
// listed size must agree with its descriptor's host layout: for 0xFFA9 the header ends at 4, Type
// at 6, Flags moves to 8 and DataLength ends at 14, padded to 16, against 12 stored. The 0 for
// 0xFF87 and 0xFF88 is no such size, as their descriptors still hold a 4-byte header.
const size_t kSignatureCount = sizeof kSignatures / sizeof kSignatures[0];

}  // namespace qv::canon_detail
