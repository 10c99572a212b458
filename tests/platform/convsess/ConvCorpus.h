// Realistic messages of many shapes, each with the properties its conversion must give.
#pragma once

#include "ConvTestSupport.h"

#include <string>
#include <vector>

namespace ConvTest {

struct CorpusCase {
    std::string name;
    std::string mime;
    HRESULT result;
    std::vector<Expect> expects;
};

const std::vector<CorpusCase> &Corpus();
const CorpusCase *FindCase(const std::string &name);
// The PDF, text file and image bytes the corpus messages carry.
std::string PdfBytes();
std::string PngBytes();
std::string LargeBytes();

}  // namespace ConvTest
