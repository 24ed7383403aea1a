#include "StateDocuments.h"

namespace kelo
{

bool readStateDocuments (const DecodedState& decoded, StateDocuments& documents, std::string* refusal) noexcept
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
        text.document = nullptr;
        if (text.text.empty())
            continue;

        auto read = readJsonDocument (text.text);
        if (! read.ok())
        {
            if (refusal != nullptr)
            {
                try
                {
                    *refusal = std::string (text.name) + " " + read.reason();
                }
                catch (...)
                {
                }
            }
            return false;
        }
        text.document = std::move (read.value);
    }
    return true;
}

} // namespace kelo
