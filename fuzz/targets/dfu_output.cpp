// What dfu-util writes on its standard output: download progress records
// ended by carriage returns, read in the chunks a pipe hands over, and the
// device listing that says whether the bar's boot loader is there.
// Input: the output, cut into chunks at each field separator (see fuzzsupport.h).
#include "firmware/dfuprocess.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QList<QByteArray> chunks = fuzz::fields(data, size, int(size) + 1);

    DfuProgressParser parser;
    QList<int> percentages;
    for (const QByteArray& chunk : chunks)
        percentages += parser.feed(chunk);
    percentages += parser.finish();
    for (const int percent : percentages)
        FUZZ_CHECK(percent >= 0);

    DfuProcess::Result listing;
    listing.standardOutput = chunks.join();
    // The bars' boot loader, as the product table names it.
    listing.lists(QStringLiteral("7c1a:4061"));
    return 0;
}
