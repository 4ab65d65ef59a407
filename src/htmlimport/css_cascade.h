// The cascade of the HTML import: the value of a CSS property for an
// element of the cleaned tree, from its style attribute, the import's style
// sheets and, for some questions, its ancestors, an HTML attribute and the
// names of enclosing elements.
//
// The order is fixed and simpler than the CSS standard's: the element's
// style attribute first; then the style-sheet rules filed by id, by class,
// by element name, the first rule that matches and yields a value winning;
// within one declaration list the first declaration of a name wins. Every
// value is found by FindCSSValue, so shorthands stand in for longhands at
// every level (an inline "margin" beats a sheet's "margin-left").
//
// Section containers (a div whose "class" attribute, found by its exact
// name, begins "sctnc": the body of a collapsible section) give no CSS to
// these lookups except GetSectionCSSProperty.
//
// A style attribute is parsed at its first lookup and kept in the node's
// declarations slot (the document frees it); a rule's declaration text is
// parsed at its first lookup and kept on the rule.
//
// Results follow FindCSSValue's flag: *is_copy 1 for a copy the caller
// frees (FreeCSSValue), 0 for text borrowed from a list or the tree.
// Without is_copy no shorthand is derived from a style attribute and every
// result is a copy.
#pragma once
#include "htmlimport/import_context.h"

namespace qv {

struct StyleDeclaration;
struct StyleRule;
struct StyleSelector;
struct StyleSheet;

// Where StyleAttrElem found its value.
constexpr WORD kCssFromStyle = 1;      // CSS: a style attribute or a rule
constexpr WORD kCssFromAttribute = 2;  // the HTML attribute
constexpr WORD kCssFromElement1 = 3;   // element names 1 to 4: 3 to 6

// The node's parsed style attribute, parsed and kept at the first ask;
// null when it has none. Without a document nothing can be kept: null.
StyleDeclaration* NodeDeclarations(HtmlDocument* doc, HtmlNode* node);

// 1 when the node is a section container.
int IsSectionContainer(const HtmlNode* node);

// The property for the node: its style attribute, then the sheet (may be
// null). Null for a null node, an empty name or a section container.
char* GetCSSProperty(HtmlDocument* doc, HtmlNode* node, const char* name, DWORD* is_copy,
                     StyleSheet* sheet);
// The property from a section container's style attribute only: the node
// itself when its class begins "sctnc", or, for the outer element of a
// section (class beginning "RTSection"), its last div child that has a
// class, when that class begins "sctnc".
char* GetSectionCSSProperty(HtmlDocument* doc, HtmlNode* node, const char* name,
                            DWORD* is_copy);

// The combined lookup of fonts, colours, alignment and table properties.
// It visits the node and, with climb, its ancestors: from a div, p,
// blockquote or center only while they are of those four, from a td, th,
// tr or table only while they are of those four, from anything else up to
// the root. First every visited node's style attribute is asked for the
// property (source 1); then, node by node, the sheet for the property
// (source 1), the node's HTML attribute named attribute (source 2, the
// tree's text) and the element names 1 to 4 (sources 3 to 6: a copy of the
// name when the node is such an element). Any name may be null. source (may
// be null) is 0 when nothing was found. Debug level 4 traces each step.
char* StyleAttrElem(HtmlDocument* doc, HtmlNode* node, const char* property,
                    const char* attribute, const char* element1, const char* element2,
                    const char* element3, const char* element4, WORD* source, int climb,
                    DWORD* is_copy, StyleSheet* sheet);

// The property from the sheet alone, for the nearest element at or above
// the node: the id rules of the element's id, the class rules of its class
// words, the element rules of its name, in that order; shorthands are
// always derived here.
char* FindStyleSheetProperty(HtmlNode* node, const char* name, DWORD* is_copy,
                             StyleSheet* sheet);

// 1 when the rule's selector chain matches the element. A step matches an
// element of its name (any, when it names none) with its conditions: an id
// condition an "id" attribute equal to it without regard to case, a class
// condition a "class" attribute whose first occurrence of the class stands
// as a word; a step with an id or class condition never matches while such
// conditions are refused, nor one with a pseudo-element unless wanted. The
// next step must match the parent (flags 1) or an ancestor (flags 2).
int SelectorMatchesElement(const StyleRule* rule, const HtmlNode* element, int refuse_id,
                           int refuse_class, int want_pseudo);
int StepMatchesElement(const StyleSelector* step, const HtmlNode* node, int refuse_id,
                       int refuse_class, int want_pseudo);

}  // namespace qv
