// The document strings of a template, in a file of their own: a document
// reads its template's extension without taking in the rest of the template
// and the document manager behind it (kelman has neither).

#include "frame/doc_template.h"

namespace frame {

std::string DocTemplate::GetDocString(DocStringIndex index) const {
    size_t start = 0;
    for (int i = 0; i < index; ++i) {
        size_t nl = docStrings_.find('\n', start);
        if (nl == std::string::npos)
            return {};
        start = nl + 1;
    }
    size_t end = docStrings_.find('\n', start);
    return docStrings_.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

} // namespace frame
