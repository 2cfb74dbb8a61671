// Planted in place of korvanta-client: says which capabilities it was
// started with.
#include "capabilityReport.h"

int main()
{
    reportCapabilities("client");
    return 0;
}
