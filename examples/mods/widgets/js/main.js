// A small menu on screen: one user widget made from the main menu's widget blueprint, one built
// from code (a vertical box with a title and two lines), both shown, their texts changed, then
// hidden and taken off the screen. Every widget call runs on the game thread; the runner's
// --show-ui N prints what the viewport shows after update N.
const say = (text) => print(`widgets: ${text}`);
const Visibility = { Visible: 0, Collapsed: 1, Hidden: 2 };

/** @param {UObject} textBlock */
const textOf = (textBlock) => /** @type {string} */ (__umgDispatchSync(textBlock, 'GetText'));

/**
 * A text block inside the user widget's tree, added to the panel.
 * @param {UObject} owner @param {UObject} panel @param {string} text
 */
function addText(owner, panel, text) {
  const line = __umgConstructWidget(owner, 'TextBlock');
  __umgDispatchSync(line, 'SetText', text);
  __umgDispatchSync(panel, 'AddChild', line);
  return line;
}

function buildMenus() {
  // From a widget blueprint: its class is loaded first, then the library makes the widget with
  // the blueprint's design (a canvas with the text TitleText and the button PlayButton).
  const menuClass = LoadObject('/Game/UI/WBP_MainMenu.WBP_MainMenu_C');
  if (!menuClass) {
    say('the main menu blueprint is not there');
    return null;
  }
  const menu = __umgCreateUserWidget(menuClass);
  const title = /** @type {UObject} */ (GetProperty(menu, 'TitleText'));
  say(`${menu.GetName()} made, its title reads "${textOf(title)}"`);
  const hero = FindFirstOf('DemoCharacter');
  __umgDispatchSync(title, 'SetText', `Welcome, ${hero ? GetProperty(hero, 'DisplayName') : 'player'}`);
  __umgDispatchSync(menu, 'AddToViewport', 10);
  say(`title now reads "${textOf(title)}", in the viewport: ${__umgDispatchSync(menu, 'IsInViewport')}`);

  // From code: an empty user widget, a box as the root of its tree, texts in the box.
  const board = __umgCreateUserWidget('/Script/UMG.UserWidget');
  const box = __umgConstructWidget(board, 'VerticalBox');
  __umgSetUserWidgetRoot(board, box);
  addText(board, box, 'Scores');
  const first = addText(board, box, 'Vorlin: 0');
  addText(board, box, 'Guest: 0');
  __umgDispatchSync(board, 'AddToViewport', 20);
  say(`board built with ${__umgDispatchSync(box, 'GetChildrenCount')} lines`);

  // A copy of the menu has a tree of its own: changing its title leaves the original's alone.
  const copy = __umgCloneUserWidget(menu);
  const copyTitle = /** @type {UObject} */ (GetProperty(copy, 'TitleText'));
  __umgDispatchSync(copyTitle, 'SetText', 'A copy');
  say(`copy's title "${textOf(copyTitle)}", original's "${textOf(title)}"`);
  return { menu, board, first };
}

const ui = buildMenus();
if (ui) {
  // Later, from a timer: a score changes, then the menu hides and the board leaves the screen.
  setTimeout(() => {
    __umgDispatchAsync(ui.first, 'SetText', 'Vorlin: 3');
    say('score changed');
  }, 100);
  setTimeout(() => {
    __umgDispatchSync(ui.menu, 'SetVisibility', Visibility.Hidden);
    __umgDispatchSync(ui.board, 'RemoveFromParent');
    say(`menu visible: ${__umgDispatchSync(ui.menu, 'IsVisible')}, board in the viewport: ${__umgDispatchSync(ui.board, 'IsInViewport')}`);
  }, 300);
}
