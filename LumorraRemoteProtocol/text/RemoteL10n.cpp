/*
 * Holds the remote access texts in nine languages and serves them by key and locale. In a lookup,
 * text() turns the key into its raw name, textCatalog() builds the sorted tables on the first
 * call, and the catalogue walks the fallback chain of the locale until a table has that name. One
 * index runs through everything: the Key enumerators, kRawValues and the rows of each Texts array
 * stand in the same order. A new key therefore touches the enum, its count, kRawValues and all
 * nine arrays.
 */
#include "LumorraRemoteProtocol/text/RemoteL10n.h"

#include <algorithm>
#include <array>

namespace lumorra::protocol {

namespace {

using K = RemoteL10n::Key;

// One row of a language. The key is there for the compile-time order check and for the reader;
// sortAll() takes the text by position and never looks at the key.
struct Text {
    K key;
    // A view onto a string literal, which lives as long as the program, so entries can be copied
    // around without copying text. It must not be empty, or inKeyOrder() fails.
    std::string_view text;
};
using Texts = std::array<Text, RemoteL10n::keyCount>;

// The name of each key, at the index of its enumerator: rawValue() reads it by index and key()
// turns a found index back into an enumerator. The static_assert below looks at the Texts arrays
// and not at this list, so its order is kept by hand. Swapping two names would leave text(key,
// locale) right, as the tables and the lookup would use the same swapped name, but rawValue(),
// key() and direct catalogue lookups by name would answer for the wrong key. A repeated name makes
// the catalogue's constructor throw on first use.
constexpr std::array<std::string_view, RemoteL10n::keyCount> kRawValues = {
    "discoveryNeedsPermission", "discoveryPreparing", "discoveryRestartRequired", "inputAccessibilityRevoked",
    "inputCaptureUnavailable", "inputConnectionNotReady", "inputInjectionFailed", "inputUnavailable",
    "inputWindowsDesktopUnavailable", "setupAccessibility", "setupOpenMac", "setupOutstanding",
    "setupScreenRecording", "setupUnknown", "setupUpdatesAutomatically", "setupWindows",
    "statusOfflineDetail", "statusOfflineTitle", "statusOnlineDetail", "statusOnlineTitle",
    "statusReadyDetail", "statusUnreachableDetail", "ready", "remoteStatusOffline",
    "remoteStatusPermission", "remoteStatusPermissionDetail", "remoteStatusPreparing",
    "remoteStatusPreparingDetail", "remoteStatusRestart", "remoteStatusRestartDetail", "remoteStatusUnknown",
    "remoteStatusUnknownDetail",
};

// English. Row i has to carry enumerator i, so `ready` stands at index 22 behind the status rows;
// the alphabetical order is made later by sortAll(). The texts hold no placeholders, which is why
// text() has no parameters to pass. RemoteTargetPlatformTests.cpp compares the
// inputAccessibilityRevoked row character by character, curly apostrophe included, so a new
// wording there has to change in both places.
constexpr Texts kEn = {{
    {K::discoveryNeedsPermission, "Computer online · Complete setup to control"},
    {K::discoveryPreparing, "Computer online · Preparing remote access"},
    {K::discoveryRestartRequired, "Computer online · Setup not yet effective"},
    {K::inputAccessibilityRevoked, "Restore Lumorra’s Accessibility permission on the Mac to control it."},
    {K::inputCaptureUnavailable, "The picture is unavailable. Check the desktop and Lumorra on the other computer."},
    {K::inputConnectionNotReady, "The control connection is not ready. Try again shortly."},
    {K::inputInjectionFailed, "The input could not be delivered. Check the desktop on the other computer, then retry."},
    {K::inputUnavailable, "Remote input is unavailable. Check Lumorra’s remote access status on the other computer."},
    {K::inputWindowsDesktopUnavailable, "The current desktop can’t be controlled. Check this Windows PC for a lock screen or system prompt, then retry."},
    {K::setupAccessibility, "Accessibility: let your phone use the mouse and keyboard."},
    {K::setupOpenMac, "Open Lumorra on this Mac and choose Continue Setup, or go to Settings → System permissions."},
    {K::setupOutstanding, "Complete only the outstanding items shown on the Mac. If their switches are already on, save your work, then fully quit and reopen Lumorra."},
    {K::setupScreenRecording, "Screen Recording: let your phone view the desktop."},
    {K::setupUnknown, "Open Lumorra on this computer and follow its remote access setup instructions, then retry."},
    {K::setupUpdatesAutomatically, "This list updates automatically when remote access is ready."},
    {K::setupWindows, "Open Lumorra on this Windows PC and check that remote access is enabled. Check the desktop and any prompts in Lumorra, then retry."},
    {K::statusOfflineDetail, "Remote control can't reach this computer right now. Make sure it is on and connected to the internet, and that Lumorra is open."},
    {K::statusOfflineTitle, "Computer offline"},
    {K::statusOnlineDetail, "The computer is online; remote control is reconnecting."},
    {K::statusOnlineTitle, "Computer online · Remote control not connected"},
    {K::statusReadyDetail, "The computer is connected and ready for remote access."},
    {K::statusUnreachableDetail, "This computer can't be reached. Make sure it is on, connected to the internet, and Lumorra is open."},
    {K::ready, "Ready for remote access"},
    {K::remoteStatusOffline, "Remote control not connected"},
    {K::remoteStatusPermission, "Remote access setup required"},
    {K::remoteStatusPermissionDetail, "Complete Screen Recording and Accessibility setup on the Mac."},
    {K::remoteStatusPreparing, "Preparing remote access"},
    {K::remoteStatusPreparingDetail, "The computer is connected and preparing to accept remote connections."},
    {K::remoteStatusRestart, "Restart Lumorra on the computer"},
    {K::remoteStatusRestartDetail, "Fully quit and reopen Lumorra on this computer."},
    {K::remoteStatusUnknown, "Status temporarily unavailable"},
    {K::remoteStatusUnknownDetail, "The latest status is unavailable. Retrying automatically; you can also refresh."},
}};

// Simplified Chinese, first in the fallback chain for zh, zh-CN and zh-SG and second for zh-HK,
// zh-MO and zh-TW. As each language here has a text for each key, the first locale of a chain that
// has a table settles the lookup; a reader with zh-TW gets kZhHant and does not see a mixture with
// these rows. Names of buttons and settings pages stand in corner brackets, where the English text
// relies on capitals.
constexpr Texts kZhHans = {{
    {K::discoveryNeedsPermission, "电脑在线 · 完成设置后可远控"},
    {K::discoveryPreparing, "电脑在线 · 正在准备远程连接"},
    {K::discoveryRestartRequired, "电脑在线 · 远控设置待生效"},
    {K::inputAccessibilityRevoked, "请在 Mac 上恢复 Lumorra 的辅助功能权限后继续控制。"},
    {K::inputCaptureUnavailable, "画面暂不可用，请在对方电脑检查当前桌面与 Lumorra 状态。"},
    {K::inputConnectionNotReady, "控制连接尚未就绪，请稍后重试。"},
    {K::inputInjectionFailed, "操作未能送达，请在对方电脑检查当前桌面后重试。"},
    {K::inputUnavailable, "暂时无法操作这台电脑。请在对方电脑检查 Lumorra 的远程访问状态。"},
    {K::inputWindowsDesktopUnavailable, "当前桌面暂不可操作。请在这台 Windows 电脑上检查是否需要解锁或处理系统提示，再重试。"},
    {K::setupAccessibility, "辅助功能：允许手机操作鼠标和键盘。"},
    {K::setupOpenMac, "在这台 Mac 上打开 Lumorra，点击「继续设置」，或进入「设置 → 系统权限」。"},
    {K::setupOutstanding, "只需处理电脑上显示的待完成项目。如果对应开关已开启，请保存工作后完全退出 Lumorra，再重新打开。"},
    {K::setupScreenRecording, "屏幕录制：允许手机查看桌面。"},
    {K::setupUnknown, "请在这台电脑上打开 Lumorra，按电脑端提示完成远程访问设置后重试。"},
    {K::setupUpdatesAutomatically, "完成后，这里会自动更新为可远程连接。"},
    {K::setupWindows, "请在这台 Windows 电脑上打开 Lumorra，检查远程访问是否已开启，并检查当前桌面和 Lumorra 的提示后重试。"},
    {K::statusOfflineDetail, "远程控制暂时连不上这台电脑。请确认电脑已开机联网，并已打开 Lumorra。"},
    {K::statusOfflineTitle, "电脑离线"},
    {K::statusOnlineDetail, "电脑在线，远程控制正在自动恢复。"},
    {K::statusOnlineTitle, "电脑在线 · 远程控制未连接"},
    {K::statusReadyDetail, "电脑已连接，可以发起远程连接。"},
    {K::statusUnreachableDetail, "暂时联系不上这台电脑。请确认电脑已开机联网，并已打开 Lumorra。"},
    {K::ready, "可以远程连接"},
    {K::remoteStatusOffline, "远程控制未连接"},
    {K::remoteStatusPermission, "需要完成远控设置"},
    {K::remoteStatusPermissionDetail, "请在 Mac 上完成屏幕录制和辅助功能设置。"},
    {K::remoteStatusPreparing, "正在准备远程连接"},
    {K::remoteStatusPreparingDetail, "电脑已连接，正在准备接收远程连接。"},
    {K::remoteStatusRestart, "需要重启电脑上的 Lumorra"},
    {K::remoteStatusRestartDetail, "请完全退出这台电脑上的 Lumorra，再重新打开。"},
    {K::remoteStatusUnknown, "暂时无法更新状态"},
    {K::remoteStatusUnknownDetail, "未获取到最新状态，将自动重试。也可以点击刷新。"},
}};

// Traditional Chinese, reached through zh-TW, zh-HK and zh-MO as well as through its own tag. It
// has its own vocabulary and is no character-by-character conversion of kZhHans: the mouse is 滑鼠
// here and 鼠标 there, and the Accessibility permission is 輔助使用 here and 辅助功能 there. A changed
// sentence in one of the two therefore needs to be worded anew in the other.
constexpr Texts kZhHant = {{
    {K::discoveryNeedsPermission, "電腦在線上 · 完成設定後即可遠端控制"},
    {K::discoveryPreparing, "電腦在線上 · 正在準備遠端連線"},
    {K::discoveryRestartRequired, "電腦在線上 · 遠端控制設定尚未生效"},
    {K::inputAccessibilityRevoked, "請在 Mac 上恢復 Lumorra 的輔助使用權限，以繼續控制。"},
    {K::inputCaptureUnavailable, "畫面暫時無法使用，請在對方電腦上檢查目前的桌面與 Lumorra 狀態。"},
    {K::inputConnectionNotReady, "控制連線尚未就緒，請稍後再試。"},
    {K::inputInjectionFailed, "操作未能送達，請在對方電腦上檢查目前的桌面後再試。"},
    {K::inputUnavailable, "目前無法操作這台電腦。請在對方電腦上檢查 Lumorra 的遠端存取狀態。"},
    {K::inputWindowsDesktopUnavailable, "目前的桌面暫時無法操作。請在這台 Windows 電腦上檢查是否需要解鎖或處理系統提示，然後再試。"},
    {K::setupAccessibility, "輔助使用：允許手機操作滑鼠和鍵盤。"},
    {K::setupOpenMac, "在這台 Mac 上打開 Lumorra，點選「繼續設定」，或前往「設定 → 系統權限」。"},
    {K::setupOutstanding, "只需處理電腦上顯示的待完成項目。如果對應的開關已開啟，請儲存工作後完全結束 Lumorra，再重新打開。"},
    {K::setupScreenRecording, "螢幕錄製：允許手機檢視桌面。"},
    {K::setupUnknown, "請在這台電腦上打開 Lumorra，依照電腦上的提示完成遠端存取設定後再試。"},
    {K::setupUpdatesAutomatically, "完成後，這裡會自動更新為可遠端連線。"},
    {K::setupWindows, "請在這台 Windows 電腦上打開 Lumorra，確認已開啟遠端存取，並檢查目前的桌面和 Lumorra 的提示後再試。"},
    {K::statusOfflineDetail, "遠端控制目前無法連上這台電腦。請確認電腦已開機並連上網路，且已打開 Lumorra。"},
    {K::statusOfflineTitle, "電腦離線"},
    {K::statusOnlineDetail, "電腦在線上，遠端控制正在自動重新連線。"},
    {K::statusOnlineTitle, "電腦在線上 · 遠端控制未連線"},
    {K::statusReadyDetail, "電腦已連線，可以開始遠端連線。"},
    {K::statusUnreachableDetail, "目前聯繫不到這台電腦。請確認電腦已開機並連上網路，且已打開 Lumorra。"},
    {K::ready, "可以遠端連線"},
    {K::remoteStatusOffline, "遠端控制未連線"},
    {K::remoteStatusPermission, "需要完成遠端存取設定"},
    {K::remoteStatusPermissionDetail, "請在 Mac 上完成螢幕錄製和輔助使用設定。"},
    {K::remoteStatusPreparing, "正在準備遠端連線"},
    {K::remoteStatusPreparingDetail, "電腦已連線，正在準備接受遠端連線。"},
    {K::remoteStatusRestart, "需要重新啟動電腦上的 Lumorra"},
    {K::remoteStatusRestartDetail, "請完全結束這台電腦上的 Lumorra，再重新打開。"},
    {K::remoteStatusUnknown, "暫時無法更新狀態"},
    {K::remoteStatusUnknownDetail, "無法取得最新狀態，將自動重試。你也可以點選重新整理。"},
}};

// German, also served for regional tags such as de-AT, which LumorraLocale shortens to de, and for
// the three-letter codes deu and ger. The reader is addressed formally with Sie throughout. In
// setupOpenMac the quotation closes with the typographic mark “; an ASCII quote in its place would
// end the string literal.
constexpr Texts kDe = {{
    {K::discoveryNeedsPermission, "Computer online · Einrichtung abschließen, um ihn zu steuern"},
    {K::discoveryPreparing, "Computer online · Fernzugriff wird vorbereitet"},
    {K::discoveryRestartRequired, "Computer online · Einrichtung noch nicht wirksam"},
    {K::inputAccessibilityRevoked, "Erteilen Sie Lumorra auf dem Mac wieder die Berechtigung für Bedienungshilfen, um ihn zu steuern."},
    {K::inputCaptureUnavailable, "Das Bild ist nicht verfügbar. Prüfen Sie den Desktop und Lumorra auf dem anderen Computer."},
    {K::inputConnectionNotReady, "Die Steuerverbindung ist noch nicht bereit. Versuchen Sie es gleich noch einmal."},
    {K::inputInjectionFailed, "Die Eingabe konnte nicht übermittelt werden. Prüfen Sie den Desktop auf dem anderen Computer und versuchen Sie es dann erneut."},
    {K::inputUnavailable, "Ferneingaben sind nicht verfügbar. Prüfen Sie den Fernzugriffsstatus von Lumorra auf dem anderen Computer."},
    {K::inputWindowsDesktopUnavailable, "Der aktuelle Desktop kann nicht gesteuert werden. Prüfen Sie, ob auf diesem Windows-PC ein Sperrbildschirm oder eine Systemmeldung angezeigt wird, und versuchen Sie es dann erneut."},
    {K::setupAccessibility, "Bedienungshilfen: Erlaubt Ihrem Smartphone, Maus und Tastatur zu verwenden."},
    {K::setupOpenMac, "Öffnen Sie Lumorra auf diesem Mac und wählen Sie „Einrichtung fortsetzen“ oder gehen Sie zu „Einstellungen → Systemberechtigungen“."},
    {K::setupOutstanding, "Erledigen Sie nur die offenen Punkte, die auf dem Mac angezeigt werden. Sind die Schalter bereits eingeschaltet, sichern Sie Ihre Arbeit, beenden Sie Lumorra vollständig und öffnen Sie es erneut."},
    {K::setupScreenRecording, "Bildschirmaufnahme: Erlaubt Ihrem Smartphone, den Desktop zu sehen."},
    {K::setupUnknown, "Öffnen Sie Lumorra auf diesem Computer, folgen Sie den Anweisungen zur Einrichtung des Fernzugriffs und versuchen Sie es dann erneut."},
    {K::setupUpdatesAutomatically, "Diese Liste wird automatisch aktualisiert, sobald der Fernzugriff bereit ist."},
    {K::setupWindows, "Öffnen Sie Lumorra auf diesem Windows-PC und prüfen Sie, ob der Fernzugriff aktiviert ist. Prüfen Sie den Desktop und etwaige Hinweise in Lumorra und versuchen Sie es dann erneut."},
    {K::statusOfflineDetail, "Die Fernsteuerung kann diesen Computer gerade nicht erreichen. Stellen Sie sicher, dass er eingeschaltet und mit dem Internet verbunden ist und Lumorra geöffnet ist."},
    {K::statusOfflineTitle, "Computer offline"},
    {K::statusOnlineDetail, "Der Computer ist online; die Fernsteuerung verbindet sich erneut."},
    {K::statusOnlineTitle, "Computer online · Fernsteuerung nicht verbunden"},
    {K::statusReadyDetail, "Der Computer ist verbunden und bereit für den Fernzugriff."},
    {K::statusUnreachableDetail, "Dieser Computer ist nicht erreichbar. Stellen Sie sicher, dass er eingeschaltet und mit dem Internet verbunden ist und Lumorra geöffnet ist."},
    {K::ready, "Bereit für Fernzugriff"},
    {K::remoteStatusOffline, "Fernsteuerung nicht verbunden"},
    {K::remoteStatusPermission, "Einrichtung des Fernzugriffs erforderlich"},
    {K::remoteStatusPermissionDetail, "Schließen Sie auf dem Mac die Einrichtung von Bildschirmaufnahme und Bedienungshilfen ab."},
    {K::remoteStatusPreparing, "Fernzugriff wird vorbereitet"},
    {K::remoteStatusPreparingDetail, "Der Computer ist verbunden und bereitet sich auf eingehende Fernverbindungen vor."},
    {K::remoteStatusRestart, "Lumorra auf dem Computer neu starten"},
    {K::remoteStatusRestartDetail, "Beenden Sie Lumorra auf diesem Computer vollständig und öffnen Sie es erneut."},
    {K::remoteStatusUnknown, "Status vorübergehend nicht verfügbar"},
    {K::remoteStatusUnknownDetail, "Der aktuelle Status ist nicht verfügbar. Es wird automatisch erneut versucht; Sie können auch aktualisieren."},
}};

constexpr Texts kFr = {{
    {K::discoveryNeedsPermission, "Ordinateur en ligne · Terminez la configuration pour le contrôler"},
    {K::discoveryPreparing, "Ordinateur en ligne · Préparation de l’accès à distance"},
    {K::discoveryRestartRequired, "Ordinateur en ligne · Configuration pas encore effective"},
    {K::inputAccessibilityRevoked, "Rétablissez l’autorisation Accessibilité de Lumorra sur le Mac pour le contrôler."},
    {K::inputCaptureUnavailable, "L’image n’est pas disponible. Vérifiez le bureau et Lumorra sur l’autre ordinateur."},
    {K::inputConnectionNotReady, "La connexion de contrôle n’est pas encore prête. Réessayez dans un instant."},
    {K::inputInjectionFailed, "L’action n’a pas pu être transmise. Vérifiez le bureau de l’autre ordinateur, puis réessayez."},
    {K::inputUnavailable, "La commande à distance n’est pas disponible. Vérifiez l’état de l’accès à distance de Lumorra sur l’autre ordinateur."},
    {K::inputWindowsDesktopUnavailable, "Le bureau actuel ne peut pas être contrôlé. Vérifiez si ce PC Windows affiche un écran de verrouillage ou une invite du système, puis réessayez."},
    {K::setupAccessibility, "Accessibilité\u00A0: permet à votre téléphone d’utiliser la souris et le clavier."},
    {K::setupOpenMac, "Ouvrez Lumorra sur ce Mac et choisissez «\u00A0Continuer la configuration\u00A0», ou accédez à «\u00A0Réglages → Autorisations système\u00A0»."},
    {K::setupOutstanding, "Ne traitez que les éléments en attente affichés sur le Mac. Si les interrupteurs correspondants sont déjà activés, enregistrez votre travail, puis quittez complètement Lumorra et rouvrez-le."},
    {K::setupScreenRecording, "Enregistrement de l’écran\u00A0: permet à votre téléphone de voir le bureau."},
    {K::setupUnknown, "Ouvrez Lumorra sur cet ordinateur et suivez les instructions de configuration de l’accès à distance, puis réessayez."},
    {K::setupUpdatesAutomatically, "Cette liste se met à jour automatiquement dès que l’accès à distance est prêt."},
    {K::setupWindows, "Ouvrez Lumorra sur ce PC Windows et vérifiez que l’accès à distance est activé. Vérifiez le bureau et les éventuelles invites de Lumorra, puis réessayez."},
    {K::statusOfflineDetail, "Le contrôle à distance ne peut pas joindre cet ordinateur pour le moment. Assurez-vous qu’il est allumé et connecté à Internet, et que Lumorra est ouvert."},
    {K::statusOfflineTitle, "Ordinateur hors ligne"},
    {K::statusOnlineDetail, "L’ordinateur est en ligne\u00A0; le contrôle à distance se reconnecte."},
    {K::statusOnlineTitle, "Ordinateur en ligne · Contrôle à distance non connecté"},
    {K::statusReadyDetail, "L’ordinateur est connecté et prêt pour l’accès à distance."},
    {K::statusUnreachableDetail, "Impossible de joindre cet ordinateur. Assurez-vous qu’il est allumé, connecté à Internet et que Lumorra est ouvert."},
    {K::ready, "Prêt pour l’accès à distance"},
    {K::remoteStatusOffline, "Contrôle à distance non connecté"},
    {K::remoteStatusPermission, "Configuration de l’accès à distance requise"},
    {K::remoteStatusPermissionDetail, "Terminez la configuration de l’Enregistrement de l’écran et de l’Accessibilité sur le Mac."},
    {K::remoteStatusPreparing, "Préparation de l’accès à distance"},
    {K::remoteStatusPreparingDetail, "L’ordinateur est connecté et se prépare à accepter les connexions à distance."},
    {K::remoteStatusRestart, "Redémarrez Lumorra sur l’ordinateur"},
    {K::remoteStatusRestartDetail, "Quittez complètement Lumorra sur cet ordinateur, puis rouvrez-le."},
    {K::remoteStatusUnknown, "État temporairement indisponible"},
    {K::remoteStatusUnknownDetail, "Le dernier état n’est pas disponible. Nouvelle tentative automatique\u00A0; vous pouvez aussi actualiser."},
}};

// Spanish, one table for all regions: es-MX and es-419 are both cut down to es. The vocabulary is
// that of Spain (ordenador, ratón), and the reader is addressed informally with tú, unlike the
// formal German and French texts. Here the « » marks stand without inner spaces.
constexpr Texts kEs = {{
    {K::discoveryNeedsPermission, "Ordenador en línea · Completa la configuración para controlarlo"},
    {K::discoveryPreparing, "Ordenador en línea · Preparando el acceso remoto"},
    {K::discoveryRestartRequired, "Ordenador en línea · La configuración aún no se ha aplicado"},
    {K::inputAccessibilityRevoked, "Restablece el permiso de Accesibilidad de Lumorra en el Mac para controlarlo."},
    {K::inputCaptureUnavailable, "La imagen no está disponible. Revisa el escritorio y Lumorra en el otro ordenador."},
    {K::inputConnectionNotReady, "La conexión de control aún no está lista. Vuelve a intentarlo en unos instantes."},
    {K::inputInjectionFailed, "No se pudo enviar la acción. Revisa el escritorio del otro ordenador y vuelve a intentarlo."},
    {K::inputUnavailable, "El control remoto no está disponible. Revisa el estado del acceso remoto de Lumorra en el otro ordenador."},
    {K::inputWindowsDesktopUnavailable, "No se puede controlar el escritorio actual. Comprueba si este PC con Windows muestra una pantalla de bloqueo o un aviso del sistema y vuelve a intentarlo."},
    {K::setupAccessibility, "Accesibilidad: permite que tu teléfono use el ratón y el teclado."},
    {K::setupOpenMac, "Abre Lumorra en este Mac y elige «Continuar configuración», o ve a «Ajustes → Permisos del sistema»."},
    {K::setupOutstanding, "Completa solo los elementos pendientes que se muestran en el Mac. Si sus interruptores ya están activados, guarda tu trabajo, cierra Lumorra por completo y vuelve a abrirlo."},
    {K::setupScreenRecording, "Grabación de pantalla: permite que tu teléfono vea el escritorio."},
    {K::setupUnknown, "Abre Lumorra en este ordenador, sigue las instrucciones para configurar el acceso remoto y vuelve a intentarlo."},
    {K::setupUpdatesAutomatically, "Esta lista se actualizará automáticamente cuando el acceso remoto esté listo."},
    {K::setupWindows, "Abre Lumorra en este PC con Windows y comprueba que el acceso remoto esté activado. Revisa el escritorio y los avisos de Lumorra y vuelve a intentarlo."},
    {K::statusOfflineDetail, "El control remoto no puede conectar con este ordenador en este momento. Asegúrate de que esté encendido y conectado a internet, y de que Lumorra esté abierto."},
    {K::statusOfflineTitle, "Ordenador sin conexión"},
    {K::statusOnlineDetail, "El ordenador está en línea; el control remoto se está reconectando."},
    {K::statusOnlineTitle, "Ordenador en línea · Control remoto no conectado"},
    {K::statusReadyDetail, "El ordenador está conectado y listo para el acceso remoto."},
    {K::statusUnreachableDetail, "No se puede contactar con este ordenador. Asegúrate de que esté encendido, conectado a internet y con Lumorra abierto."},
    {K::ready, "Listo para el acceso remoto"},
    {K::remoteStatusOffline, "Control remoto no conectado"},
    {K::remoteStatusPermission, "Es necesario configurar el acceso remoto"},
    {K::remoteStatusPermissionDetail, "Completa la configuración de Grabación de pantalla y Accesibilidad en el Mac."},
    {K::remoteStatusPreparing, "Preparando el acceso remoto"},
    {K::remoteStatusPreparingDetail, "El ordenador está conectado y preparándose para aceptar conexiones remotas."},
    {K::remoteStatusRestart, "Reinicia Lumorra en el ordenador"},
    {K::remoteStatusRestartDetail, "Cierra Lumorra por completo en este ordenador y vuelve a abrirlo."},
    {K::remoteStatusUnknown, "Estado no disponible temporalmente"},
    {K::remoteStatusUnknownDetail, "El estado más reciente no está disponible. Se reintentará automáticamente; también puedes actualizar."},
}};

// Russian. The name Lumorra stays undeclined, but words around it agree with it as a masculine
// noun, as in "Lumorra открыт" in the status details. Changing the name or the sentence around it
// means checking those endings. Names of permissions and buttons that are quoted stand in « »
// without inner spaces.
constexpr Texts kRu = {{
    {K::discoveryNeedsPermission, "Компьютер в сети · Завершите настройку для управления"},
    {K::discoveryPreparing, "Компьютер в сети · Подготовка удалённого доступа"},
    {K::discoveryRestartRequired, "Компьютер в сети · Настройка ещё не вступила в силу"},
    {K::inputAccessibilityRevoked, "Верните Lumorra разрешение «Универсальный доступ» на Mac, чтобы управлять им."},
    {K::inputCaptureUnavailable, "Изображение недоступно. Проверьте рабочий стол и Lumorra на другом компьютере."},
    {K::inputConnectionNotReady, "Управляющее соединение ещё не готово. Повторите попытку чуть позже."},
    {K::inputInjectionFailed, "Не удалось передать действие. Проверьте рабочий стол на другом компьютере и повторите попытку."},
    {K::inputUnavailable, "Удалённое управление недоступно. Проверьте состояние удалённого доступа Lumorra на другом компьютере."},
    {K::inputWindowsDesktopUnavailable, "Текущим рабочим столом нельзя управлять. Проверьте, нет ли на этом компьютере с Windows экрана блокировки или системного запроса, и повторите попытку."},
    {K::setupAccessibility, "Универсальный доступ: позволяет телефону управлять мышью и клавиатурой."},
    {K::setupOpenMac, "Откройте Lumorra на этом Mac и выберите «Продолжить настройку» или перейдите в «Настройки → Системные разрешения»."},
    {K::setupOutstanding, "Выполните только незавершённые пункты, показанные на Mac. Если переключатели уже включены, сохраните работу, полностью закройте Lumorra и откройте снова."},
    {K::setupScreenRecording, "Запись экрана: позволяет телефону видеть рабочий стол."},
    {K::setupUnknown, "Откройте Lumorra на этом компьютере, следуйте инструкциям по настройке удалённого доступа и повторите попытку."},
    {K::setupUpdatesAutomatically, "Список обновится автоматически, когда удалённый доступ будет готов."},
    {K::setupWindows, "Откройте Lumorra на этом компьютере с Windows и убедитесь, что удалённый доступ включён. Проверьте рабочий стол и подсказки в Lumorra, затем повторите попытку."},
    {K::statusOfflineDetail, "Удалённому управлению сейчас не удаётся связаться с этим компьютером. Убедитесь, что он включён и подключён к интернету, а Lumorra открыт."},
    {K::statusOfflineTitle, "Компьютер не в сети"},
    {K::statusOnlineDetail, "Компьютер в сети; удалённое управление переподключается."},
    {K::statusOnlineTitle, "Компьютер в сети · Удалённое управление не подключено"},
    {K::statusReadyDetail, "Компьютер подключён и готов к удалённому доступу."},
    {K::statusUnreachableDetail, "Не удаётся связаться с этим компьютером. Убедитесь, что он включён, подключён к интернету и Lumorra открыт."},
    {K::ready, "Готов к удалённому доступу"},
    {K::remoteStatusOffline, "Удалённое управление не подключено"},
    {K::remoteStatusPermission, "Требуется настройка удалённого доступа"},
    {K::remoteStatusPermissionDetail, "Завершите на Mac настройку записи экрана и универсального доступа."},
    {K::remoteStatusPreparing, "Подготовка удалённого доступа"},
    {K::remoteStatusPreparingDetail, "Компьютер подключён и готовится принимать удалённые подключения."},
    {K::remoteStatusRestart, "Перезапустите Lumorra на компьютере"},
    {K::remoteStatusRestartDetail, "Полностью закройте Lumorra на этом компьютере и откройте снова."},
    {K::remoteStatusUnknown, "Статус временно недоступен"},
    {K::remoteStatusUnknownDetail, "Не удалось получить актуальный статус. Повторная попытка будет выполнена автоматически; вы также можете обновить."},
}};

// Japanese. Latin names such as Mac and Lumorra are set off from Japanese characters by ordinary
// spaces, but not from full-width punctuation, and no space follows the full stop 。 between
// sentences. The spaces are part of the stored text, as the lookup returns it unchanged, so new
// rows should keep the same pattern.
constexpr Texts kJa = {{
    {K::discoveryNeedsPermission, "コンピュータはオンライン · 設定を完了すると操作できます"},
    {K::discoveryPreparing, "コンピュータはオンライン · リモートアクセスを準備中"},
    {K::discoveryRestartRequired, "コンピュータはオンライン · 設定はまだ反映されていません"},
    {K::inputAccessibilityRevoked, "操作を続けるには、Mac で Lumorra のアクセシビリティ権限を元に戻してください。"},
    {K::inputCaptureUnavailable, "画面を表示できません。相手のコンピュータでデスクトップと Lumorra の状態を確認してください。"},
    {K::inputConnectionNotReady, "操作用の接続がまだ準備できていません。しばらくしてからもう一度お試しください。"},
    {K::inputInjectionFailed, "操作を送信できませんでした。相手のコンピュータでデスクトップを確認してから、もう一度お試しください。"},
    {K::inputUnavailable, "リモート操作は利用できません。相手のコンピュータで Lumorra のリモートアクセスの状態を確認してください。"},
    {K::inputWindowsDesktopUnavailable, "現在のデスクトップは操作できません。この Windows PC にロック画面やシステムのメッセージが表示されていないか確認してから、もう一度お試しください。"},
    {K::setupAccessibility, "アクセシビリティ：スマートフォンからマウスとキーボードを操作できるようにします。"},
    {K::setupOpenMac, "この Mac で Lumorra を開いて「設定を続ける」を選ぶか、「設定 → システム権限」に進んでください。"},
    {K::setupOutstanding, "Mac に表示されている未完了の項目だけ対応してください。スイッチがすでにオンになっている場合は、作業内容を保存してから Lumorra を完全に終了し、もう一度開いてください。"},
    {K::setupScreenRecording, "画面収録：スマートフォンからデスクトップを表示できるようにします。"},
    {K::setupUnknown, "このコンピュータで Lumorra を開き、リモートアクセスの設定手順に従ってから、もう一度お試しください。"},
    {K::setupUpdatesAutomatically, "リモートアクセスの準備ができると、このリストは自動的に更新されます。"},
    {K::setupWindows, "この Windows PC で Lumorra を開き、リモートアクセスが有効になっているか確認してください。デスクトップと Lumorra のメッセージを確認してから、もう一度お試しください。"},
    {K::statusOfflineDetail, "現在、リモート操作からこのコンピュータに接続できません。電源が入ってインターネットに接続され、Lumorra が開いていることを確認してください。"},
    {K::statusOfflineTitle, "コンピュータはオフライン"},
    {K::statusOnlineDetail, "コンピュータはオンラインです。リモート操作を再接続しています。"},
    {K::statusOnlineTitle, "コンピュータはオンライン · リモート操作は未接続"},
    {K::statusReadyDetail, "コンピュータは接続済みで、リモートアクセスの準備ができています。"},
    {K::statusUnreachableDetail, "このコンピュータに接続できません。電源が入ってインターネットに接続され、Lumorra が開いていることを確認してください。"},
    {K::ready, "リモートアクセスの準備完了"},
    {K::remoteStatusOffline, "リモート操作は未接続"},
    {K::remoteStatusPermission, "リモートアクセスの設定が必要です"},
    {K::remoteStatusPermissionDetail, "Mac で画面収録とアクセシビリティの設定を完了してください。"},
    {K::remoteStatusPreparing, "リモートアクセスを準備中"},
    {K::remoteStatusPreparingDetail, "コンピュータは接続済みで、リモート接続の受け入れを準備しています。"},
    {K::remoteStatusRestart, "コンピュータ上の Lumorra を再起動してください"},
    {K::remoteStatusRestartDetail, "このコンピュータで Lumorra を完全に終了してから、もう一度開いてください。"},
    {K::remoteStatusUnknown, "ステータスを一時的に取得できません"},
    {K::remoteStatusUnknownDetail, "最新のステータスを取得できません。自動的に再試行します。更新することもできます。"},
}};

// Korean. Particles are joined directly to the Latin names, as in "Mac에서" and "Lumorra를". Some of
// them depend on the sound the name ends in: 를 and 가 follow the final vowel of Lumorra, and a name
// ending in a consonant would take 을 and 이. Another name could therefore not simply be substituted
// in these rows.
constexpr Texts kKo = {{
    {K::discoveryNeedsPermission, "컴퓨터 온라인 · 설정을 완료하면 제어할 수 있습니다"},
    {K::discoveryPreparing, "컴퓨터 온라인 · 원격 액세스 준비 중"},
    {K::discoveryRestartRequired, "컴퓨터 온라인 · 설정이 아직 적용되지 않음"},
    {K::inputAccessibilityRevoked, "계속 제어하려면 Mac에서 Lumorra의 손쉬운 사용 권한을 다시 허용하세요."},
    {K::inputCaptureUnavailable, "화면을 표시할 수 없습니다. 상대 컴퓨터에서 데스크톱과 Lumorra 상태를 확인하세요."},
    {K::inputConnectionNotReady, "제어 연결이 아직 준비되지 않았습니다. 잠시 후 다시 시도하세요."},
    {K::inputInjectionFailed, "입력을 전달하지 못했습니다. 상대 컴퓨터의 데스크톱을 확인한 후 다시 시도하세요."},
    {K::inputUnavailable, "원격 입력을 사용할 수 없습니다. 상대 컴퓨터에서 Lumorra의 원격 액세스 상태를 확인하세요."},
    {K::inputWindowsDesktopUnavailable, "현재 데스크톱을 제어할 수 없습니다. 이 Windows PC에 잠금 화면이나 시스템 알림이 표시되어 있는지 확인한 후 다시 시도하세요."},
    {K::setupAccessibility, "손쉬운 사용: 휴대폰으로 마우스와 키보드를 사용할 수 있게 합니다."},
    {K::setupOpenMac, "이 Mac에서 Lumorra를 열고 ‘설정 계속’을 선택하거나 ‘설정 → 시스템 권한’으로 이동하세요."},
    {K::setupOutstanding, "Mac에 표시된 미완료 항목만 처리하세요. 해당 스위치가 이미 켜져 있다면 작업을 저장한 후 Lumorra를 완전히 종료했다가 다시 여세요."},
    {K::setupScreenRecording, "화면 기록: 휴대폰으로 데스크톱을 볼 수 있게 합니다."},
    {K::setupUnknown, "이 컴퓨터에서 Lumorra를 열고 원격 액세스 설정 안내에 따라 설정을 마친 후 다시 시도하세요."},
    {K::setupUpdatesAutomatically, "원격 액세스가 준비되면 이 목록이 자동으로 업데이트됩니다."},
    {K::setupWindows, "이 Windows PC에서 Lumorra를 열고 원격 액세스가 켜져 있는지 확인하세요. 데스크톱과 Lumorra의 안내를 확인한 후 다시 시도하세요."},
    {K::statusOfflineDetail, "지금은 원격 제어로 이 컴퓨터에 연결할 수 없습니다. 컴퓨터가 켜져 있고 인터넷에 연결되어 있으며 Lumorra가 열려 있는지 확인하세요."},
    {K::statusOfflineTitle, "컴퓨터 오프라인"},
    {K::statusOnlineDetail, "컴퓨터는 온라인 상태이며 원격 제어를 다시 연결하는 중입니다."},
    {K::statusOnlineTitle, "컴퓨터 온라인 · 원격 제어 연결 안 됨"},
    {K::statusReadyDetail, "컴퓨터가 연결되어 있으며 원격 액세스를 사용할 수 있습니다."},
    {K::statusUnreachableDetail, "이 컴퓨터에 연결할 수 없습니다. 컴퓨터가 켜져 있고 인터넷에 연결되어 있으며 Lumorra가 열려 있는지 확인하세요."},
    {K::ready, "원격 액세스 준비 완료"},
    {K::remoteStatusOffline, "원격 제어 연결 안 됨"},
    {K::remoteStatusPermission, "원격 액세스 설정 필요"},
    {K::remoteStatusPermissionDetail, "Mac에서 화면 기록 및 손쉬운 사용 설정을 완료하세요."},
    {K::remoteStatusPreparing, "원격 액세스 준비 중"},
    {K::remoteStatusPreparingDetail, "컴퓨터가 연결되어 있으며 원격 연결을 받을 준비를 하고 있습니다."},
    {K::remoteStatusRestart, "컴퓨터에서 Lumorra를 다시 시작하세요"},
    {K::remoteStatusRestartDetail, "이 컴퓨터에서 Lumorra를 완전히 종료한 후 다시 여세요."},
    {K::remoteStatusUnknown, "일시적으로 상태를 확인할 수 없음"},
    {K::remoteStatusUnknownDetail, "최신 상태를 가져올 수 없습니다. 자동으로 다시 시도하며, 새로 고침할 수도 있습니다."},
}};

// Tells whether row i holds enumerator i with a text, for each i. That one comparison also rules
// out repeated and missing keys: a duplicate pushes some row off its index, and a row left out at
// the end is filled by std::array with the first enumerator and an empty text, which fails both
// conditions where it stands.
constexpr bool inKeyOrder(const Texts& texts) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // With `ready` and remoteStatusOffline swapped, for instance, index 22 would hold
        // enumerator 23 and the result would be false.
        if (texts[i].key != static_cast<K>(i) || texts[i].text.empty()) return false;
    }
    return true;
}

// Ties a locale tag to its rows. The tag must be spelled just as LumorraLocale returns it,
// "zh-Hant" and not "zh-hant", because the catalogue compares locales exactly; a differently
// spelled table would never be found and readers would get the next language in the chain.
struct Language {
    std::string_view tag;
    // A reference, so the list does not copy the arrays. It can be part of a constant because the
    // arrays are constants at namespace scope with a fixed address.
    const Texts& texts;
};

// The languages that get a table. Their order here has no effect on lookups, which follow the
// fallback chain, but a tag given twice makes the catalogue's constructor throw. A new Texts array
// has to be entered here, both to be checked by the assertion below and to be reachable at all.
constexpr std::array<Language, 9> kLanguages = {{
    {"en", kEn}, {"zh-Hans", kZhHans}, {"zh-Hant", kZhHant}, {"de", kDe}, {"fr", kFr},
    {"es", kEs}, {"ru", kRu}, {"ja", kJa}, {"ko", kKo},
}};

// This has to hold before anything is sorted: sortAll() joins names and texts by index alone, so a
// row in the wrong place would show the text of another key without any error at run time. Checked
// here, the mistake stops the build.
static_assert(std::all_of(kLanguages.begin(), kLanguages.end(), [](const Language& l) { return inKeyOrder(l.texts); }),
              "every language lists every key once, in key order");

// The sorted tables the catalogue reads, built once from the arrays above.
struct SortedTables {
    // One row of entries per language, in the order of kLanguages. Declared before catalog on
    // purpose: members are initialised in declaration order, and the catalogue is built from this
    // array. With the two swapped, tables() would read entries that are not there yet.
    std::array<std::array<LumorraStringEntry, RemoteL10n::keyCount>, kLanguages.size()> entries;
    LumorraStringCatalog catalog;

    SortedTables() : entries(sortAll()), catalog(tables(entries)) {}

    // Builds 9 x 32 entries by joining name k with text k of each language, then sorts each
    // language on its own. The joining has to come first, since after sorting the index no longer
    // stands for an enumerator.
    static std::array<std::array<LumorraStringEntry, RemoteL10n::keyCount>, kLanguages.size()> sortAll() {
        std::array<std::array<LumorraStringEntry, RemoteL10n::keyCount>, kLanguages.size()> all{};
        for (std::size_t l = 0; l < kLanguages.size(); ++l) {
            for (std::size_t k = 0; k < RemoteL10n::keyCount; ++k) {
                all[l][k] = {kRawValues[k], kLanguages[l].texts[k].text};
            }
            // Orders by raw name with the same comparison that the catalogue uses for its check
            // and its search. `ready` moves from index 22 to 9, in front of the remoteStatus
            // names, and setupAccessibility from 9 to 19. Without this step the constructor would
            // refuse the tables, as `ready` comes after statusUnreachableDetail in kRawValues.
            std::sort(all[l].begin(), all[l].end(), [](const auto& a, const auto& b) { return a.key < b.key; });
        }
        return all;
    }

    // Pairs each tag with its sorted entries. Index l means the same language in both arrays
    // because sortAll() filled its result in the order of kLanguages.
    static std::vector<LumorraStringTable> tables(const decltype(entries)& sorted) {
        std::vector<LumorraStringTable> out;
        for (std::size_t l = 0; l < kLanguages.size(); ++l) out.push_back({kLanguages[l].tag, sorted[l]});
        return out;
    }
};

}  // namespace

// The enumerator is the index, without a range check, so the key has to be one of the declared
// enumerators.
std::string_view RemoteL10n::rawValue(Key key) noexcept { return kRawValues[static_cast<std::size_t>(key)]; }

// The reverse of rawValue(), by a linear search over 32 names. The match is exact, case included,
// and an unknown name gives nullopt. "ready" is found at index 22, which is cast back to
// Key::ready; the cast is right only while kRawValues keeps the order of the enum.
std::optional<RemoteL10n::Key> RemoteL10n::key(std::string_view rawValue) noexcept {
    const auto it = std::find(kRawValues.begin(), kRawValues.end(), rawValue);
    if (it == kRawValues.end()) return std::nullopt;
    return static_cast<Key>(it - kRawValues.begin());
}

const LumorraStringCatalog& RemoteL10n::textCatalog() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid between calls. C++ runs the initialisation of a local static once even if several
    // threads arrive together; the others wait for it. If the constructor throws, the static stays
    // unbuilt and the next call tries again.
    static const SortedTables sorted;
    return sorted.catalog;
}

// Goes through the name of the key rather than its index, since the tables are sorted by name. For
// "fr-CA" the chain shortens the tag to "fr" and the French row is returned; a tag that leads to
// no supported language ends at the default locale.
std::string RemoteL10n::text(Key key, std::string_view locale) { return textCatalog().text(rawValue(key), locale); }

// Gives one text per key in the order asked for, repeats included, and an empty list for no keys.
// Each key is looked up separately with the same locale, so the texts of one call come from the
// same language.
std::vector<std::string> RemoteL10n::texts(std::span<const Key> keys, std::string_view locale) {
    std::vector<std::string> out;
    out.reserve(keys.size());
    for (Key key : keys) out.push_back(text(key, locale));
    return out;
}

}  // namespace lumorra::protocol
