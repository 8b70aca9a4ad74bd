/*
 * Applies the profile text rules with ICU. Token splitting and trimming work on UTF-8 bytes using
 * U8_NEXT and U8_PREV. Lower-casing and grapheme counting go through a UTF-16 round trip. Both
 * converters put U+FFFD in place of ill-formed input and use ICU's preflight pattern: a call with
 * no buffer learns the length, then a second call fills a buffer of that size. Character counting
 * and cutting share one list of grapheme boundaries.
 */
#include "platform/profiles/UnicodeText.h"

#include <cstdint>
#include <memory>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace quorvi {
namespace {

// Put in place of each ill-formed sequence by both converters, so what they return is well-formed.
constexpr UChar32 kReplacementCharacter = 0xFFFD;

// ICU indexes text with int32_t; callers stay far below that (profiles are at most 1 MiB).
int32_t length32(std::string_view text) { return static_cast<int32_t>(text.size()); }

const uint8_t* bytesOf(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// U8_NEXT and U8_PREV give a negative value for an ill-formed sequence; this check keeps it out of
// u_isUWhiteSpace and makes it part of a token.
bool isWhiteSpace(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

std::u16string toUTF16(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8WithSub(nullptr, 0, &length, text.data(), length32(text), kReplacementCharacter, nullptr, &status);
    std::u16string utf16(static_cast<std::size_t>(length), u'\0');
    // The preflight call ends with a buffer overflow status, so the status must be reset or the
    // real conversion would not run.
    status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(utf16.data(), length, nullptr, text.data(), length32(text), kReplacementCharacter, nullptr,
                         &status);
    return U_SUCCESS(status) ? utf16 : std::u16string();
}

std::string toUTF8(std::u16string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    const int32_t units = static_cast<int32_t>(text.size());
    u_strToUTF8WithSub(nullptr, 0, &length, text.data(), units, kReplacementCharacter, nullptr, &status);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(utf8.data(), length, nullptr, text.data(), units, kReplacementCharacter, nullptr, &status);
    return U_SUCCESS(status) ? utf8 : std::string();
}

struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

// UTF-16 offsets of the grapheme cluster boundaries after the start, in order.
std::vector<int32_t> characterEnds(std::u16string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator(
        ubrk_open(UBRK_CHARACTER, "", text.data(), static_cast<int32_t>(text.size()), &status));
    std::vector<int32_t> ends;
    // A failed open yields no boundaries, so characterCount then reports 0.
    if (U_FAILURE(status)) return ends;
    // Example: "e" plus a combining acute, then "x", is three UTF-16 units and gives ends {2, 3}.
    for (int32_t end = ubrk_next(iterator.get()); end != UBRK_DONE; end = ubrk_next(iterator.get())) {
        ends.push_back(end);
    }
    return ends;
}

}  // namespace

std::vector<std::string_view> whiteSpaceTokens(std::string_view text) {
    std::vector<std::string_view> tokens;
    const uint8_t* s = bytesOf(text);
    const int32_t length = length32(text);
    int32_t start = -1;
    for (int32_t i = 0; i < length;) {
        // Keeps the byte offset where this code point starts, since U8_NEXT moves i past it.
        const int32_t at = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (isWhiteSpace(c)) {
            // For "a  b" the tokens are "a" and "b": the second blank finds start already at -1
            // and pushes nothing.
            if (start >= 0) tokens.push_back(text.substr(start, at - start));
            start = -1;
        } else if (start < 0) {
            start = at;
        }
    }
    // A token that runs to the end of the text has no white space after it to close it.
    if (start >= 0) tokens.push_back(text.substr(start));
    return tokens;
}

std::string_view trimWhiteSpace(std::string_view text) {
    const uint8_t* s = bytesOf(text);
    int32_t begin = 0;
    int32_t end = length32(text);
    while (begin < end) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, end, c);
        if (!isWhiteSpace(c)) break;
        begin = next;
    }
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        // U8_PREV never steps back below begin, so the backward scan cannot reach bytes the
        // forward scan already trimmed.
        U8_PREV(s, begin, previous, c);
        if (!isWhiteSpace(c)) break;
        end = previous;
    }
    return text.substr(begin, end - begin);
}

std::string lowerCased(std::string_view text) {
    const std::u16string utf16 = toUTF16(text);
    const int32_t units = static_cast<int32_t>(utf16.size());
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale selects the root rules, so the result does not depend on the user's
    // language.
    const int32_t length = u_strToLower(nullptr, 0, utf16.data(), units, "", &status);
    std::u16string lower(static_cast<std::size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    u_strToLower(lower.data(), length, utf16.data(), units, "", &status);
    return U_SUCCESS(status) ? toUTF8(lower) : std::string();
}

std::size_t characterCount(std::string_view text) {
    return characterEnds(toUTF16(text)).size();
}

std::string firstCharacters(std::string_view text, std::size_t count) {
    const std::u16string utf16 = toUTF16(text);
    const std::vector<int32_t> ends = characterEnds(utf16);
    std::size_t cut = utf16.size();
    // With ends {2, 3} and count 1 the cut falls at unit 2; count 0 cuts at 0; a text of count
    // characters or fewer is kept whole.
    if (ends.size() > count) cut = count == 0 ? 0 : static_cast<std::size_t>(ends[count - 1]);
    return toUTF8(std::u16string_view(utf16).substr(0, cut));
}

}  // namespace quorvi
