#pragma once
// The windows' sizes, in device-independent pixels, named for what they lay out. Each name is a
// role: two roles that happen to share a value keep two names, so changing one changes only its
// role. A size only one view uses is a named constant at the top of that view's file instead.

namespace dorovuzeze::Metrics {

namespace TextSize {
inline constexpr double tileHeading = 9;    // tracked upper-case headings of the detail tiles
inline constexpr double eyebrow = 10;       // tracked upper-case labels, tile details
inline constexpr double caption = 11;       // captions, footers, sidebar status lines
inline constexpr double secondary = 12;     // secondary lines, tile values, list rows
inline constexpr double body = 13;          // body text, buttons, form rows
inline constexpr double emphasis = 14;      // banner headline, next step, alert title
inline constexpr double lead = 15;          // onboarding paragraph, the gear and account menu symbols
inline constexpr double cardTitle = 17;     // the status card's title
inline constexpr double sectionTitle = 18;  // sidebar brand, "Backup history", avatar initial
inline constexpr double figure = 23;        // storage figures
inline constexpr double unitSettingsTitle = 23;
inline constexpr double settingsTitle = 24;
inline constexpr double newUnitTitle = 25;
inline constexpr double paneTitle = 31;
inline constexpr double welcomeTitle = 46;
}  // namespace TextSize

namespace Spacing {
inline constexpr int textLinesTight = 4;  // stacked lines of a card (banner, destination, account)
inline constexpr int textLines = 5;       // stacked lines of a row or status (detail, snapshot row, history)
inline constexpr int related = 8;         // controls that belong together: header rows, footers, pickers
inline constexpr int buttonSymbol = 10;   // a button's leading symbol and its title
inline constexpr int actions = 12;        // buttons of a row, steps of a sheet
inline constexpr int iconToText = 13;     // a symbol or avatar and its texts
inline constexpr int cards = 14;          // cards and rows of a column
inline constexpr int formRows = 18;       // sections of a settings form
inline constexpr int tileRow = 20;        // the info cells, storage figures, removal footer
inline constexpr int cardContent = 24;    // inside the status card and the per-backup sheet
inline constexpr int paneSections = 26;   // sections of the detail column
}  // namespace Spacing

namespace Inset {
inline constexpr int card = 15;        // source/destination cards, account cards
inline constexpr int statusCard = 26;  // also the per-backup settings sheet
inline constexpr int detailColumn = 38;
inline constexpr int welcomePane = 52;
inline constexpr int settingsSheet = 28;
inline constexpr int formRow = 12;          // a form row's content from the edges of its section
inline constexpr double footerButtonX = 6;  // the text buttons of a sheet's footer
inline constexpr double footerButtonY = 5;
}  // namespace Inset

namespace Size {
inline constexpr double menuButtonWidth = 44;  // the ellipsis button that opens a row's menu
inline constexpr double menuButtonHeight = 40;
inline constexpr int formField = 300;  // the widest a text field of a form grows
inline constexpr int alertIcon = 56;   // the application's mark on an alert
}  // namespace Size

namespace Radius {
inline constexpr double field = 6;  // pop-up pickers and text fields
}  // namespace Radius

namespace Window {
inline constexpr int minimumWidth = 880;  // the main window and its content
inline constexpr int minimumHeight = 640;
}  // namespace Window

}  // namespace dorovuzeze::Metrics
