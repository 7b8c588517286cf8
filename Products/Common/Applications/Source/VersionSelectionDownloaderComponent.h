#pragma once

#include "Products/Common/Applications/Source/DownloaderWithProgress.h"
#include "Products/Common/Applications/Source/ProductVersionInfo.h"
#include "Products/Common/Applications/Source/UpdaterSelectionComponentBase.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

namespace Lumerant::Common
{
class ApplicationContext;

/**
 * The page on which the user picks a published system version, or an update
 * archive saved earlier (the last row, "Previously saved file"). Select
 * downloads the chosen version's archive, or loads a "*.zip" file, and hands
 * the bytes on through updateFileReady; Save downloads the chosen version's
 * archive into a folder instead.
 *
 * The version list is fetched once, when the page is built. A saved archive
 * is written under a name taken from its address only when that name is a
 * plain file name; it goes to a temporary file first, which replaces the
 * target only when it was written whole.
 */
class VersionSelectionDownloaderComponent : public UpdaterSelectionComponentBase,
                                            public DownloaderWithProgress,
                                            public juce::AsyncUpdater
{
public:
    using VersionEntry = ProductVersionInfo::VersionEntry;

    /** The rows: the versions of one product, then the saved-file row. */
    class VersionModel : public juce::ListBoxModel
    {
    public:
        /** One visible row: the version text and the release-notes link. */
        class RowComponent : public juce::Component
        {
        public:
            RowComponent (VersionModel& model, int row);
            ~RowComponent() override;

            void update (int row);
            void resized() override;

            juce::Label& getTitleLabel() noexcept         { return *title; }
            juce::HyperlinkButton& getLink() noexcept     { return *link; }
            int getRow() const noexcept                   { return row; }
            int getLinkWidth() const noexcept             { return linkWidth; }

        private:
            class ReleaseNotesLink;

            VersionModel& model;
            int row;
            std::unique_ptr<juce::Label> title;
            std::unique_ptr<juce::HyperlinkButton> link;
            int linkWidth = 0;

            JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RowComponent)
        };

        VersionModel() = default;

        /** The rows become the versions followed by the saved-file row. */
        void setVersions (const juce::Array<VersionEntry>& versions);

        int getNumRows() override;
        void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
        juce::Component* refreshComponentForRow (int row, bool selected, juce::Component* existing) override;
        void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;
        void selectedRowsChanged (int lastRowSelected) override;
        void returnKeyPressed (int lastRowSelected) override;

        /** The row's text: the entry's version. */
        virtual juce::String getRowTitle (const VersionEntry& entry);

        /** An entry with every field empty past the rows. */
        VersionEntry getEntry (int row) const;
        const VersionEntry& getSelectedEntry() const noexcept    { return selected; }
        const juce::Array<VersionEntry>& getRows() const noexcept { return rows; }

        /** The text of the saved-file row (translated). */
        static juce::String getSavedFileText();
        static bool isSavedFileRow (const VersionEntry& entry);

    private:
        friend class VersionSelectionDownloaderComponent;

        juce::Array<VersionEntry> rows;
        VersionEntry selected;
        VersionSelectionDownloaderComponent* owner = nullptr;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VersionModel)
    };

    /** What a file or folder chooser is asked for. */
    struct ChooserRequest
    {
        juce::String title;
        juce::File initialFolder;
        juce::String filter;
        bool chooseFolder = false;
    };

    /** Takes ownership of the model; starts fetching the version list. */
    VersionSelectionDownloaderComponent (ApplicationContext& context, juce::Component* mainComponent, VersionModel* model,
                                         const juce::String& titleText, const juce::String& listUrl,
                                         const juce::String& rootTag, const juce::String& entryTag);
    ~VersionSelectionDownloaderComponent() override;

    void resized() override;

    /** The title line from the list's state, Select and Save disabled while
        the list is not loaded, then the base refresh (row 0 selected). */
    void updateList() override;

    /** The row under the list: Back, Save and Select. */
    virtual juce::Rectangle<int> getButtonRowBounds();

    /** An archive is in the download buffer and should be installed. */
    virtual void updateFileReady() = 0;

    /** The title line for a state of the version list. */
    virtual juce::String getStatusText (int listState) = 0;

    void handleAsyncUpdate() override;
    void downloadComplete() override;

    void selectClicked();
    void saveClicked();

    ProductVersionInfo& getVersionList() noexcept      { return *versionList; }
    VersionModel& getVersionModel() noexcept           { return *versionModel; }
    juce::TextButton& getBackButton() noexcept         { return *backButton; }
    juce::TextButton& getSaveButton() noexcept         { return *saveButton; }
    const juce::String& getSaveFolder() const noexcept { return saveFolder; }

    /** The name a downloaded archive is saved under: the last piece of its
        address's path (without query or fragment, escapes decoded) when that
        is a plain file name; otherwise "<product> <version>.zip" with
        separators and control characters replaced. */
    static juce::String getSaveFileName (const VersionEntry& entry);

    /** Writes the bytes to a temporary file beside target, which then
        replaces target; an existing target stays as it was on any failure. */
    static bool writeArchive (const juce::File& target, const juce::MemoryBlock& bytes);

    /** "<product without 'Vesk '> <version>", the name the popup shows. */
    static juce::String getDisplayName (const VersionEntry& entry);

    /** Runs a modal file or folder chooser; nothing when it was cancelled.
        The platform's native dialog unless a test replaces it. */
    std::function<std::optional<juce::File> (const ChooserRequest&)> runChooser;

    /** Opens a release-notes address (https only); a test may replace it. */
    std::function<bool (const juce::String&)> openUrl;

    static constexpr const char* lastUsedFolderKey = "LastUsedFolder";

protected:
    ApplicationContext& context;
    juce::Component* mainComponent;

    std::unique_ptr<juce::TextButton> backButton, saveButton;
    juce::String saveFolder;
    std::unique_ptr<ProductVersionInfo> versionList;
    VersionModel* versionModel;

private:
    juce::File getInitialFolder();
    void loadSavedFile();
    void saveDownloadedArchive();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VersionSelectionDownloaderComponent)
};
}
