#include "CatalogueAnswer.h"

namespace
{
juce::String textOf (const juce::var& value)
{
    if (value.isVoid() || value.isUndefined() || value.isObject() || value.isArray())
        return {};

    return value.toString();
}

/// True when JUCE's JSON reader could overflow on the text: a number outside the strings with
/// more digits than it can take (a 64-bit integer, or an exponent held in an int), or a minus
/// sign not followed by a digit, after which it takes any character as the first digit (a
/// '[' counts as 43). No catalogue needs either; the second is not JSON anyway.
bool mightOverflowJsonReader (const juce::String& text)
{
    constexpr int maxDigits = 18;
    constexpr int maxExponentDigits = 6;

    // JUCE's reader also takes strings in single quotes.
    juce::juce_wchar quote = 0;
    bool escaped = false, inExponent = false, afterMinus = false;
    juce::juce_wchar previous = 0;
    int digits = 0;

    // Read the characters as the JSON reader does (getAndAdvance): String's own iterator steps
    // over broken UTF-8 differently and could hide a quote from this scan.
    for (auto p = text.getCharPointer();;)
    {
        if (p.isEmpty())
            break;

        const auto c = p.getAndAdvance();

        // Raw control characters are not JSON, in strings or out; past one, JUCE's reader and
        // this scan may no longer agree on where the text ends.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return true;

        if (quote != 0)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == quote)
                quote = 0;
            continue;
        }

        const bool isDigit = c >= '0' && c <= '9';

        if (afterMinus && ! isDigit)
            return true;

        if (c == '"' || c == '\'')
            quote = c;

        if (isDigit)
        {
            afterMinus = false;

            if (++digits > (inExponent ? maxExponentDigits : maxDigits))
                return true;
        }
        else
        {
            const bool signOfExponent = (c == '+' || c == '-') && (previous == 'e' || previous == 'E');
            inExponent = c == 'e' || c == 'E' || (signOfExponent && inExponent);
            afterMinus = c == '-' && ! signOfExponent;
            digits = 0;
        }

        previous = c;
    }

    // A minus at the end: the reader takes the terminator as its digit and reads on past it.
    return afterMinus;
}

bool isSha256Text (const juce::String& text)
{
    return text.length() == 64 && text.containsOnly ("0123456789abcdefABCDEF");
}
} // namespace

CatalogueAnswer parseCatalogueAnswer (const juce::String& text)
{
    CatalogueAnswer answer;
    juce::var parsed;

    if (mightOverflowJsonReader (text) || juce::JSON::parse (text, parsed).failed() || ! parsed.isArray())
        return answer;

    const auto* elements = parsed.getArray();

    if (elements->isEmpty())
    {
        answer.outcome = CatalogueAnswer::Outcome::empty;
        return answer;
    }

    // Several elements would make one image of several; the last one is the one shown.
    const auto& element = elements->getReference (elements->size() - 1);
    const auto firmware = element.getProperty ("firmware", {});

    answer.outcome = CatalogueAnswer::Outcome::entry;
    answer.entry.version = element.isObject() ? textOf (element.getProperty ("version", {})) : juce::String();
    answer.entry.url = firmware.isObject() ? textOf (firmware.getProperty ("url", {})) : juce::String();

    if (! firmware.isObject())
        return answer;

    if (auto* object = firmware.getDynamicObject(); object != nullptr && object->hasProperty ("size"))
    {
        const auto size = object->getProperty ("size");
        const bool isWholeNumber = (size.isInt() || size.isInt64() || size.isDouble())
                                   && static_cast<double> (size) >= 0.0
                                   && static_cast<double> (size) == std::floor (static_cast<double> (size))
                                   && static_cast<double> (size) < 9.0e15;

        if (! isWholeNumber)
        {
            answer.outcome = CatalogueAnswer::Outcome::badChecks;
            return answer;
        }

        answer.entry.size = static_cast<juce::int64> (static_cast<double> (size));
    }

    if (auto* object = firmware.getDynamicObject(); object != nullptr && object->hasProperty ("sha256"))
    {
        const auto digest = object->getProperty ("sha256");

        if (! digest.isString() || ! isSha256Text (digest.toString()))
        {
            answer.outcome = CatalogueAnswer::Outcome::badChecks;
            return answer;
        }

        answer.entry.sha256 = digest.toString().toLowerCase();
    }

    return answer;
}
