/*
 * Turns the bytes of a catalogue answer into an outcome and an entry for CatalogueClient::fetch.
 * The text is read twice: the first pass builds nothing and checks syntax and depth, and the
 * second builds the tree once the first has passed. Members are then looked up in the last
 * element, where a missing one reads as empty text or as no check. A size or digest that is
 * present but malformed is an error instead.
 */
#include "CatalogueAnswer.h"

#include <Utf8Text.h>

#include <nlohmann/json.hpp>

#include <cmath>

namespace
{
using Json = nlohmann::json;

/// No catalogue nests deeper than a few levels; a deeper answer is refused before it is built.
constexpr int maxNesting = 64;

/// Walks the answer once without building it, stopping at a syntax error or at the first
/// bracket past the nesting limit.
class NestingCheck : public nlohmann::json_sax<Json>
{
public:
    bool null() override { return true; }
    bool boolean (bool) override { return true; }
    bool number_integer (number_integer_t) override { return true; }
    bool number_unsigned (number_unsigned_t) override { return true; }
    bool number_float (number_float_t, const string_t&) override { return true; }
    bool string (string_t&) override { return true; }
    bool binary (binary_t&) override { return true; }
    bool key (string_t&) override { return true; }
    // Returning false stops the parse, so 64 nested brackets pass and the 65th ends the walk.
    // Objects and arrays share the one count.
    bool start_object (std::size_t) override { return ++depth <= maxNesting; }
    bool end_object() override { --depth; return true; }
    bool start_array (std::size_t) override { return ++depth <= maxNesting; }
    bool end_array() override { --depth; return true; }
    bool parse_error (std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    int depth = 0;
};

juce::String fromUtf8 (const std::string& text)
{
    return Utf8Text::toString (text);
}

/// Scalars read as text (a version given as a number is still shown); objects, arrays and
/// null read as nothing.
juce::String textOf (const Json* value)
{
    if (value == nullptr || value->is_null() || value->is_structured() || value->is_binary())
        return {};

    // A string is taken directly, since dump would put quotes around it and escape it; the number
    // 7 dumps as 7.
    return value->is_string() ? fromUtf8 (value->get_ref<const std::string&>()) : fromUtf8 (value->dump());
}

const Json* member (const Json& object, const char* name)
{
    if (! object.is_object())
        return nullptr;

    const auto found = object.find (name);
    return found != object.end() ? &*found : nullptr;
}

std::optional<juce::int64> wholeNumber (const Json& value)
{
    // Below 2^53, about 9.007e15, so a double under this bound holds each whole number exactly.
    constexpr double largest = 9.0e15;

    // Tested before is_number_integer, which is also true for unsigned values; the parser stores a
    // whole number without a minus sign as unsigned.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() < static_cast<std::uint64_t> (largest) ? std::optional<juce::int64> (value.get<juce::int64>()) : std::nullopt;

    if (value.is_number_integer())
        return value.get<std::int64_t>() >= 0 ? std::optional<juce::int64> (value.get<juce::int64>()) : std::nullopt;

    if (value.is_number_float())
    {
        const double number = value.get<double>();
        // 1e6 gives 1000000, while 10.5 differs from its floor and is refused.
        if (number >= 0.0 && number < largest && number == std::floor (number))
            return static_cast<juce::int64> (number);
    }

    return std::nullopt;
}

bool isSha256Text (const juce::String& text)
{
    return text.length() == 64 && text.containsOnly ("0123456789abcdefABCDEF");
}
} // namespace

CatalogueAnswer parseCatalogueAnswer (std::string_view text)
{
    CatalogueAnswer answer;

    NestingCheck nesting;
    if (! Json::sax_parse (text.begin(), text.end(), &nesting))
        return answer;

    const auto parsed = Json::parse (text.begin(), text.end(), nullptr, false);

    if (! parsed.is_array())
        return answer;

    if (parsed.empty())
    {
        answer.outcome = CatalogueAnswer::Outcome::empty;
        return answer;
    }

    // Several elements would make one image of several; the last one is the one shown.
    const auto& element = parsed.back();
    const auto* firmware = member (element, "firmware");

    answer.outcome = CatalogueAnswer::Outcome::entry;
    answer.entry.version = textOf (member (element, "version"));

    // The outcome stays entry with an empty url, which fetch then refuses as notAllowed.
    if (firmware == nullptr || ! firmware->is_object())
        return answer;

    answer.entry.url = textOf (member (*firmware, "url"));

    if (const auto* size = member (*firmware, "size"))
    {
        const auto bytes = wholeNumber (*size);

        // Only an absent size skips the check: null, a string such as "100" or a negative number
        // ends here.
        if (! bytes)
        {
            answer.outcome = CatalogueAnswer::Outcome::badChecks;
            return answer;
        }

        answer.entry.size = *bytes;
    }

    if (const auto* digest = member (*firmware, "sha256"))
    {
        const auto digestText = digest->is_string() ? textOf (digest) : juce::String();

        if (! isSha256Text (digestText))
        {
            answer.outcome = CatalogueAnswer::Outcome::badChecks;
            return answer;
        }

        // fetch compares this as text with the lower-case output of JUCE's SHA256, so upper-case
        // digits would not match.
        answer.entry.sha256 = digestText.toLowerCase();
    }

    return answer;
}
