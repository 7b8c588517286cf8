// The updater's program entry: JUCE's application start with the updater.
#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/SystemUpdaterApplication.h"

START_JUCE_APPLICATION (Lumerant::Common::SystemUpdaterApplication)
