// Renders every widget and drawn control of the updater with its
// look-and-feel into PNG files, once in English and once in Japanese, without
// a display, so that a person can look at the result.
//
// Usage: vesk-gallery OUTPUT_FOLDER
// Writes OUTPUT_FOLDER/en/*.png and OUTPUT_FOLDER/ja/*.png, each language with
// one file per scene and gallery.png holding all of them.

#include "tools/gallery/GalleryScenes.h"

#include <iostream>

namespace
{
bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}

bool renderLanguage (bool japanese, const juce::File& folder)
{
    VeskGallery::LanguageSetup language (japanese);

    if (japanese != Lumerant::Common::CommonLookAndFeel::isJapaneseUserInterface())
    {
        std::cerr << "the Japanese user interface did not " << (japanese ? "start" : "stop") << "\n";
        return false;
    }

    if (! folder.createDirectory())
        return false;

    VeskGallery::Scenes scenes;

    for (auto& scene : scenes.get())
        if (! writePng (VeskGallery::Scenes::render (*scene), folder.getChildFile (scene->getName() + ".png")))
            return false;

    return writePng (scenes.renderSheet(), folder.getChildFile ("gallery.png"));
}
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: " << argv[0] << " OUTPUT_FOLDER\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    for (auto japanese : { false, true })
    {
        auto languageFolder = folder.getChildFile (japanese ? "ja" : "en");

        if (! renderLanguage (japanese, languageFolder))
        {
            std::cerr << "cannot render the gallery into " << languageFolder.getFullPathName() << "\n";
            return 1;
        }

        std::cout << "gallery: " << languageFolder.getFullPathName() << "\n";
    }

    return 0;
}
