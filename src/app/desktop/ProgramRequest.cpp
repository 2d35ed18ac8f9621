/*
 * Translates requests to words and back through one shared table, so both directions agree as long
 * as each request and each word appears once.
 */
#include "ProgramRequest.h"

#include <array>
#include <utility>

namespace kelvark {

namespace {

// "show" is what a start by the user has always sent.
constexpr std::array<std::pair<ProgramRequest, const char *>, 6> words {{
    {ProgramRequest::Start, "show"},
    {ProgramRequest::Background, "background"},
    {ProgramRequest::Lookup, "lookup"},
    {ProgramRequest::Library, "library"},
    {ProgramRequest::Settings, "settings"},
    {ProgramRequest::Review, "review"},
}};

} // namespace

QByteArray requestWord(ProgramRequest request)
{
    for (const auto &[candidate, word] : words) {
        if (candidate == request)
            return QByteArray(word);
    }
    // Reached only by a request without a row, so a new enum value needs one.
    return {};
}

// The match is exact: "Show" or a word with a trailing line break names no request.
std::optional<ProgramRequest> requestFromWord(QByteArrayView word)
{
    for (const auto &[request, candidate] : words) {
        if (word == QByteArrayView(candidate))
            return request;
    }
    return std::nullopt;
}

} // namespace kelvark
