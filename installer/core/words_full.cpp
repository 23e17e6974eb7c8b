// Kept by hand, one row per language; each text must match the product letter for letter.
#include "words.hpp"

namespace tessinst {

namespace {

struct fullRow {
  uint16_t primary;
  words set;
};

const fullRow kFull[] = {
    {4,
     {"安装", "卸载", "选择文件夹…", "创建桌面快捷方式", "打开应用",
      "%s 正在运行。是否关闭并继续？", "已完成。", "请稍候…"}},  // Chinese
    {17,
     {"インストール", "アンインストール", "フォルダーを選択…", "デスクトップにショートカットを作成",
      "アプリを開く", "%s は実行中です。終了して続行しますか？", "完了しました。",
      "お待ちください…"}},  // Japanese
    {18,
     {"설치", "제거", "폴더 선택…", "바탕 화면에 바로 가기 만들기", "앱 열기",
      "%s이(가) 실행 중입니다. 종료하고 계속하시겠습니까?", "완료되었습니다.",
      "잠시 기다려 주세요…"}},  // Korean
    {7,
     {"Installieren", "Deinstallieren", "Ordner auswählen…", "Desktopverknüpfung erstellen",
      "App öffnen", "%s wird ausgeführt. Beenden und fortfahren?", "Abgeschlossen.",
      "Bitte warten…"}},  // German
    {12,
     {"Installer", "Désinstaller", "Choisir un dossier…", "Créer un raccourci sur le bureau",
      "Ouvrir l’application", "%s est en cours d’exécution. Le fermer et continuer ?", "Terminé.",
      "Veuillez patienter…"}},  // French
    {10,
     {"Instalar", "Desinstalar", "Elegir carpeta…", "Crear un acceso directo en el escritorio",
      "Abrir aplicación", "%s se está ejecutando. ¿Cerrarlo y continuar?", "Completado.",
      "Espere…"}},  // Spanish
    {16,
     {"Installa", "Disinstalla", "Scegli cartella…", "Crea un collegamento sul desktop", "Apri app",
      "%s è in esecuzione. Chiuderlo e continuare?", "Completato.", "Attendere…"}},  // Italian
    {22,
     {"Instalar", "Desinstalar", "Escolher pasta…", "Criar um atalho no ambiente de trabalho",
      "Abrir aplicação", "%s está em execução. Fechá-lo e continuar?", "Concluído.",
      "Aguarde…"}},  // Portuguese
    {25,
     {"Установить", "Удалить", "Выбрать папку…", "Создать ярлык на рабочем столе",
      "Открыть приложение", "%s запущено. Закрыть его и продолжить?", "Готово.",
      "Подождите…"}},  // Russian
};

}  // namespace

const words& englishWords() {
  static const words w{"Install",        "Uninstall",
                       "Choose folder…", "Create a desktop shortcut",
                       "Open app",       "%s is running. Close it and continue?",
                       "Completed.",     "Please wait…"};
  return w;
}

const words& traditionalChineseWords() {
  static const words w{"安裝",         "解除安裝",     "選擇資料夾…",
                       "建立桌面捷徑", "開啟應用程式", "%s 正在執行。是否關閉並繼續？",
                       "已完成。",     "請稍候…"};
  return w;
}

const words& brazilianWords() {
  static const words w{"Instalar",         "Desinstalar",
                       "Escolher pasta…",  "Criar um atalho na área de trabalho",
                       "Abrir aplicativo", "%s está em execução. Fechá-lo e continuar?",
                       "Concluído.",       "Aguarde…"};
  return w;
}

const words* fullWords(uint16_t primary) {
  for (const auto& r : kFull) {
    if (r.primary == primary) return &r.set;
  }
  return nullptr;
}

}  // namespace tessinst
