/*
 * Turns the three texts of a decoded chunk into JSON documents, each on its own. A table pairs
 * each text with its name and target member, so one loop handles all three. A text that fails to
 * parse, or is not an object, leaves its member null. When a list is given, it also adds a line
 * made of the name and the reason.
 */
#include "StateDocuments.h"

namespace kelo
{

void readStateDocuments (const DecodedState& decoded, StateDocuments& documents, std::vector<std::string>* ignored) noexcept
{
    struct Text
    {
        const char* name;
        const std::string& text;
        Json& document;
    };
    const Text texts[] = {
        { "global_state", decoded.globalStateJson, documents.globalState },
        { "grid_patterns", decoded.gridPatternsJson, documents.gridPatterns },
        { "tile_assignments", decoded.tileAssignmentsJson, documents.tileAssignments },
    };

    for (const auto& text : texts)
    {
        // Cleared first, so a document from an earlier call never survives an empty or refused
        // text.
        text.document = nullptr;
        if (text.text.empty())
            continue;

        auto read = readJsonDocument (text.text);
        if (read.ok() && read.value.is_object())
        {
            text.document = std::move (read.value);
            continue;
        }
        if (ignored != nullptr)
        {
            try
            {
                // Example entry: "grid_patterns not_an_object" for a text holding a JSON array. If
                // the push itself throws, only the note is lost.
                ignored->push_back (std::string (text.name) + " " + (read.ok() ? std::string ("not_an_object") : read.reason()));
            }
            catch (...)
            {
            }
        }
    }
}

} // namespace kelo
