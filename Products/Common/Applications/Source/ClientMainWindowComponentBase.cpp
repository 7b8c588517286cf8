#include "Products/Common/Applications/Source/ClientMainWindowComponentBase.h"

namespace Lumerant::Common
{
ClientMainWindowComponentBase::ClientMainWindowComponentBase (ApplicationContext& c)
    : context (c)
{
}

ClientMainWindowComponentBase::~ClientMainWindowComponentBase() = default;

void ClientMainWindowComponentBase::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff262626));
}
}
