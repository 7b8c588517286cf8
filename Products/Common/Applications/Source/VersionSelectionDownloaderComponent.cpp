/*
 * Builds the page on which the user picks a released version to download or save, or picks a
 * previously saved zip instead. A ProductVersionInfo thread fetches the version list and, through
 * an async update, triggers updateList. VersionModel holds the entries and a final saved-file row,
 * and it enables Select and Save according to the selection. selectClicked and saveClicked start a
 * download. When it ends, downloadComplete either marks the file ready or writes it into the
 * chosen folder through a temporary file. runChooser and openUrl are replaceable function members,
 * set here to the native chooser and the program's browser launcher.
 */
#include "Products/Common/Applications/Source/VersionSelectionDownloaderComponent.h"

#include "Products/Common/Applications/Source/ApplicationContext.h"
#include "Products/Common/Applications/Source/BrowserLauncher.h"
#include "Products/Common/Applications/Source/CommonLookAndFeel.h"

#include <cmath>
#include <new>

namespace Lumerant::Common
{
//==============================================================================
/** Opens its address through the program's own launcher (https only, no
    shell), never through JUCE's. */
class VersionSelectionDownloaderComponent::VersionModel::RowComponent::ReleaseNotesLink : public juce::HyperlinkButton
{
public:
    // The base button gets no URL; clicked is overridden so the address goes through the page's
    // openUrl.
    explicit ReleaseNotesLink (VersionModel& m) : juce::HyperlinkButton (TRANS ("Release notes"), {}), model (m) {}

    void setAddress (const juce::String& newAddress)
    {
        address = newAddress;
        setTooltip (address);
    }

    const juce::String& getAddress() const noexcept { return address; }

    void clicked() override
    {
        // owner is nulled in the page's destructor, and openUrl may be empty, so both are checked.
        if (auto* page = model.owner; page != nullptr && page->openUrl)
            page->openUrl (address);
    }

private:
    VersionModel& model;
    // Kept as text: the button's own URL is only for JUCE's launcher.
    juce::String address;
};

VersionSelectionDownloaderComponent::VersionModel::RowComponent::RowComponent (VersionModel& m, int r)
    : model (m),
      row (r),
      title (std::make_unique<juce::Label> ("Title", "Title")),
      link (std::make_unique<ReleaseNotesLink> (m))
{
    title->setFont (CommonLookAndFeel::getUIFont (19.0f));
    title->setInterceptsMouseClicks (false, false);
    addAndMakeVisible (*title);

    auto linkFont = CommonLookAndFeel::getUIFont (14.0f);
    link->setFont (linkFont, false, juce::Justification::centredLeft);
    link->setWantsKeyboardFocus (false);
    // The link's width is its text width rounded up plus 12 pixels of padding; 78.3 pixels of text
    // gives 91.
    linkWidth = (int) std::ceil (linkFont.getStringWidthFloat (link->getButtonText())) + 12;
    // The link is added hidden; update decides whether to show it.
    addChildComponent (*link);

    // Clicks on the row go to the list, so it selects; the link keeps its own.
    setInterceptsMouseClicks (false, true);

    update (row);
}

VersionSelectionDownloaderComponent::VersionModel::RowComponent::~RowComponent() = default;

void VersionSelectionDownloaderComponent::VersionModel::RowComponent::update (int newRow)
{
    row = newRow;
    // A row out of range gives an empty entry, so the title is blank and the link is hidden.
    auto entry = model.getEntry (row);

    title->setText (model.getRowTitle (entry), juce::dontSendNotification);

    // The saved-file row never shows a link.
    const bool hasNotes = ! isSavedFileRow (entry) && entry.releaseNotesUrl.isNotEmpty();
    // The cast holds because the constructor always creates the link as a ReleaseNotesLink.
    static_cast<ReleaseNotesLink&> (*link).setAddress (entry.releaseNotesUrl);
    link->setVisible (hasNotes);
}

void VersionSelectionDownloaderComponent::VersionModel::RowComponent::resized()
{
    auto area = getLocalBounds();
    // The link takes up to linkWidth on the right, and the title gets the rest minus a 10-pixel
    // gap.
    link->setBounds (area.removeFromRight (juce::jmin (linkWidth, area.getWidth())));
    title->setBounds (0, 0, juce::jmax (0, area.getWidth() - 10), getHeight());
}

//==============================================================================
juce::String VersionSelectionDownloaderComponent::VersionModel::getSavedFileText()
{
    // The saved-file row is recognised by this translated text alone.
    return TRANS ("Previously saved file");
}

bool VersionSelectionDownloaderComponent::VersionModel::isSavedFileRow (const VersionEntry& entry)
{
    return entry.version == getSavedFileText();
}

void VersionSelectionDownloaderComponent::VersionModel::setVersions (const juce::Array<VersionEntry>& versions)
{
    // After this call rows always ends with the saved-file entry, so an empty versions array still
    // gives one row.
    rows = versions;
    VersionEntry savedFile;
    savedFile.version = getSavedFileText();
    rows.add (savedFile);
}

int VersionSelectionDownloaderComponent::VersionModel::getNumRows()
{
    return rows.size();
}

VersionSelectionDownloaderComponent::VersionEntry VersionSelectionDownloaderComponent::VersionModel::getEntry (int row) const
{
    // An out-of-range row gives a default entry instead of failing.
    return juce::isPositiveAndBelow (row, rows.size()) ? rows.getReference (row) : VersionEntry();
}

juce::String VersionSelectionDownloaderComponent::VersionModel::getRowTitle (const VersionEntry& entry)
{
    return entry.version;
}

void VersionSelectionDownloaderComponent::VersionModel::paintListBoxItem (int row, juce::Graphics& g, int width,
                                                                          int height, bool isSelected)
{
    // Only the background is painted here; the row components draw the text and link.
    if (row >= rows.size() || owner == nullptr)
        return;

    if (auto* laf = dynamic_cast<CommonLookAndFeel*> (&owner->getLookAndFeel()))
        laf->drawListRowBackground (g, row, width, height, isSelected);
}

juce::Component* VersionSelectionDownloaderComponent::VersionModel::refreshComponentForRow (int row, bool,
                                                                                            juce::Component* existing)
{
    // The list box hands over its old component, so any component that is not reused is deleted
    // here.
    if (row < 0 || row >= rows.size())
    {
        delete existing;
        return nullptr;
    }

    if (auto* rowComponent = dynamic_cast<RowComponent*> (existing))
    {
        rowComponent->update (row);
        return rowComponent;
    }

    delete existing;
    return new RowComponent (*this, row);
}

void VersionSelectionDownloaderComponent::VersionModel::listBoxItemDoubleClicked (int, const juce::MouseEvent&)
{
    // A double-click acts like a click on Select.
    if (owner != nullptr)
        owner->getSelectButton().triggerClick();
}

void VersionSelectionDownloaderComponent::VersionModel::returnKeyPressed (int)
{
    // The Return key also acts like a click on Select.
    if (owner != nullptr)
        owner->getSelectButton().triggerClick();
}

void VersionSelectionDownloaderComponent::VersionModel::selectedRowsChanged (int row)
{
    // -1, as on an empty list, keeps the previous selected entry and button states.
    if (row < 0)
        return;

    selected = getEntry (row);

    if (owner != nullptr)
    {
        // A saved file has nothing to download, so Save is disabled on that row.
        owner->getSaveButton().setEnabled (! isSavedFileRow (selected));
        owner->getSelectButton().setEnabled (true);
    }
}

//==============================================================================
static std::optional<juce::File> runNativeChooser (const VersionSelectionDownloaderComponent::ChooserRequest& request)
{
    juce::FileChooser chooser (request.title, request.initialFolder, request.filter, true);
    // A cancelled dialog returns nullopt.
    const bool chosen = request.chooseFolder ? chooser.browseForDirectory() : chooser.browseForFileToOpen();

    if (! chosen)
        return std::nullopt;

    return chooser.getResult();
}

VersionSelectionDownloaderComponent::VersionSelectionDownloaderComponent (ApplicationContext& c, juce::Component* main,
                                                                          VersionModel* listModel, const juce::String& titleText,
                                                                          const juce::String& listUrl,
                                                                          const juce::String& rootTag,
                                                                          const juce::String& entryTag)
    : UpdaterSelectionComponentBase (listModel, titleText),
      context (c),
      mainComponent (main),
      versionModel (listModel)
{
    // The back pointer lets the model reach the buttons and openUrl; the destructor clears it.
    versionModel->owner = this;
    runChooser = runNativeChooser;
    openUrl = [] (const juce::String& url) { return launchInBrowser (url); };

    versionList = std::make_unique<ProductVersionInfo> (listUrl, rootTag, entryTag);
    // The completion callback only schedules handleAsyncUpdate, so updateList always runs on the
    // message thread.
    versionList->setCompletionCallback ([this] (bool) { triggerAsyncUpdate(); });
    versionList->startThread();

    backButton = std::make_unique<juce::TextButton> (TRANS ("Back"));
    backButton->setWantsKeyboardFocus (false);
    addAndMakeVisible (*backButton);

    saveButton = std::make_unique<juce::TextButton> (TRANS ("Save"));
    saveButton->setWantsKeyboardFocus (false);
    saveButton->onClick = [this] { saveClicked(); };
    addAndMakeVisible (*saveButton);

    getSelectButton().onClick = [this] { selectClicked(); };
}

VersionSelectionDownloaderComponent::~VersionSelectionDownloaderComponent()
{
    // The threads stop first so no completion can schedule an update. The pending update is then
    // cancelled. owner is cleared last, because the base destructor, which runs later, destroys
    // the model and list.
    versionList->stopThread (3000);
    stopDownloadThread (3000);
    versionList.reset();
    saveButton.reset();
    backButton.reset();
    cancelPendingUpdate();
    versionModel->owner = nullptr;
}

void VersionSelectionDownloaderComponent::resized()
{
    UpdaterSelectionComponentBase::resized();

    auto row = getButtonRowBounds();
    // Select goes on the right and Back on the left, each up to 100 pixels wide, and Save (100 ×
    // 25) is centred in the remainder. A 540-wide row centres Save at 270.
    getSelectButton().setBounds (row.removeFromRight (juce::jmin (selectWidth, row.getWidth())));
    backButton->setBounds (row.removeFromLeft (juce::jmin (selectWidth, row.getWidth())));
    saveButton->setBounds (juce::Rectangle<int> (100, 25).withCentre (row.getCentre()));
}

juce::Rectangle<int> VersionSelectionDownloaderComponent::getButtonRowBounds()
{
    auto listBounds = getListBox().getBounds();
    return { listBounds.getX(), listBounds.getBottom() + 20, listBounds.getWidth(), 25 };
}

void VersionSelectionDownloaderComponent::updateList()
{
    const int state = versionList->getState();
    // The status text replaces the title on every refresh.
    getTitleLabel().setText (getStatusText (state), juce::dontSendNotification);

    // The base call that follows selects row 0 again, and with a non-empty model
    // selectedRowsChanged sets the buttons again.
    if (state != ProductVersionInfo::loaded)
    {
        getSelectButton().setEnabled (false);
        saveButton->setEnabled (false);
    }

    UpdaterSelectionComponentBase::updateList();
}

void VersionSelectionDownloaderComponent::handleAsyncUpdate()
{
    updateList();
}

juce::String VersionSelectionDownloaderComponent::getDisplayName (const VersionEntry& entry)
{
    // The "Vesk " prefix is removed wherever it appears; product "Vesk X" with version "2.1" gives
    // "X 2.1".
    return entry.product.replace ("Vesk ", "") + " " + entry.version;
}

juce::File VersionSelectionDownloaderComponent::getInitialFolder()
{
    // The remembered folder is used without checking it exists; without one, the documents folder
    // is used.
    if (auto* settings = context.getUserSettings(); settings != nullptr && settings->containsKey (lastUsedFolderKey))
        return juce::File::createFileWithoutCheckingPath (settings->getValue (lastUsedFolderKey));

    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
}

void VersionSelectionDownloaderComponent::selectClicked()
{
    const auto entry = versionModel->getSelectedEntry();

    if (VersionModel::isSavedFileRow (entry))
    {
        loadSavedFile();
        return;
    }

    // An empty saveFolder tells downloadComplete that the download is for direct use, not for
    // saving.
    saveFolder = {};
    startDownload (this, getDisplayName (entry), entry.url);
}

// As juce::File::loadFileAsData: an existing file, not a folder, read whole.
static bool loadWholeFile (const juce::File& file, juce::MemoryBlock& bytes)
{
    try
    {
        // The default File is rejected before any read is attempted.
        return file != juce::File() && file.loadFileAsData (bytes);
    }
    catch (const std::bad_alloc&)
    {
        // The whole size is allocated before the first byte is read: a file
        // larger than the memory the program can get is unreadable like any
        // other, never a crash.
        return false;
    }
}

void VersionSelectionDownloaderComponent::loadSavedFile()
{
    if (! runChooser)
        return;

    auto chosen = runChooser ({ TRANS ("Choose Previously Saved File"), getInitialFolder(), "*.zip", false });

    if (! chosen)
        return;

    const auto file = *chosen;
    // The file is read into the download buffer, so a loaded file takes the place of a download.
    auto& bytes = resetDownloadBuffer();

    if (loadWholeFile (file, bytes))
    {
        if (auto* settings = context.getUserSettings())
            settings->setValue (lastUsedFolderKey, file.getParentDirectory().getFullPathName());

        updateFileReady();
        return;
    }

    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, TRANS ("Load File Failed"),
                                            TRANS ("Unable to load from file") + " " + file.getFullPathName(), {},
                                            mainComponent);
}

void VersionSelectionDownloaderComponent::saveClicked()
{
    if (! runChooser)
        return;

    auto chosen = runChooser ({ TRANS ("Choose Folder To Save Image"), getInitialFolder(), "*", true });

    if (! chosen)
        return;

    const auto entry = versionModel->getSelectedEntry();
    // A non-empty saveFolder sends downloadComplete to saveDownloadedArchive.
    saveFolder = chosen->getFullPathName();
    startDownload (this, getDisplayName (entry), entry.url);
}

void VersionSelectionDownloaderComponent::downloadComplete()
{
    if (saveFolder.isEmpty())
    {
        updateFileReady();
        return;
    }

    saveDownloadedArchive();
}

void VersionSelectionDownloaderComponent::saveDownloadedArchive()
{
    // The file name comes from the selected entry's URL through getSaveFileName.
    const auto target = juce::File (saveFolder).getChildFile (getSaveFileName (versionModel->getSelectedEntry()));

    if (writeArchive (target, getDownloadBuffer()))
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, TRANS ("File Saved"),
                                                TRANS ("File saved at") + " " + target.getFullPathName(), {},
                                                mainComponent);
    else
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, TRANS ("Save File Failed"),
                                                TRANS ("Unable to save file at") + " " + target.getFullPathName(), {},
                                                mainComponent);
}

//==============================================================================
static bool isPlainFileName (const juce::String& name)
{
    // Rejects empty names, "." and "..", and any name starting with a dot.
    if (name.isEmpty() || name == "." || name == ".." || name.startsWithChar ('.'))
        return false;

    for (auto c : name)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\')
            return false;

    return true;
}

juce::String VersionSelectionDownloaderComponent::getSaveFileName (const VersionEntry& entry)
{
    auto path = entry.url.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
    auto last = path.fromLastOccurrenceOf ("/", false, false);
    // A '+' in a path is itself; only %XX escapes are decoded.
    auto name = juce::URL::removeEscapeChars (last.replace ("+", "%2B"));

    if (isPlainFileName (name))
        return name;

    juce::String fallback;

    // Unusable characters become '_'; product "A/B" with version "1.0" gives "A_B 1.0.zip".
    for (auto c : entry.product + " " + entry.version + ".zip")
        fallback << ((c < 0x20 || c == 0x7f || c == '/' || c == '\\') ? (juce::juce_wchar) '_' : c);

    // A leading dot is replaced, so the name never becomes hidden.
    if (fallback.startsWithChar ('.'))
        fallback = "_" + fallback.substring (1);

    return fallback;
}

bool VersionSelectionDownloaderComponent::writeArchive (const juce::File& target, const juce::MemoryBlock& bytes)
{
    // The target must not be a folder, and its folder must already exist.
    if (target.isDirectory() || ! target.getParentDirectory().isDirectory())
        return false;

    // The bytes go to a hidden temporary file beside the target, so a failure before the final
    // move leaves any existing target untouched.
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream out (temporary.getFile());

        if (! out.openedOk())
            return false;

        // An empty buffer skips the write and still produces an empty file.
        if (bytes.getSize() > 0 && ! out.write (bytes.getData(), bytes.getSize()))
            return false;

        // The inner scope closes the stream before the size on disk is checked.
        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    // The size check catches a short write that the stream did not report.
    if (temporary.getFile().getSize() != (juce::int64) bytes.getSize())
        return false;

    return temporary.overwriteTargetFileWithTemporary();
}
}
