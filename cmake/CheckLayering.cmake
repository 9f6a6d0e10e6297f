# cmake -DFILES=<list> -DSTAMP=<file> -P CheckLayering.cmake
# Fails when a file includes a header of Qt Widgets, Gui or Multimedia, however spelled
# (<QtWidgets/QWidget>, <QtWidgets>, "qtgui/qcolor.h", <QWidget>, ...).
set(window_headers
    QWidget QDialog QMainWindow QApplication QLabel QLineEdit QPushButton QCheckBox QTableView
    QTableWidget QListWidget QMessageBox QImage QPixmap QIcon QColor QFont QPainter QPalette
    QKeyEvent QMouseEvent QGuiApplication QSoundEffect QMediaPlayer QAudioOutput)
list(JOIN window_headers "|" names)
string(TOLOWER "${names}" names_lower)
set(bad "")
foreach(file ${FILES})
    if(NOT EXISTS ${file})
        continue()
    endif()
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${lines})
        string(TOLOWER "${line}" l)
        if(l MATCHES "[<\"/]qt(widgets|gui|multimedia|multimediawidgets|openglwidgets)[/>\"]"
           OR l MATCHES "[<\"/](${names_lower})(\\.h)?[>\"]")
            string(APPEND bad "  ${file}: ${line}\n")
        endif()
    endforeach()
endforeach()
if(bad)
    message(FATAL_ERROR "A logic library includes a window library:\n${bad}"
                        "Move window code into a ui/ folder.")
endif()
file(TOUCH ${STAMP})
