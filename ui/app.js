// The one window of vostal for the desktop. It only shows what the app says and passes on what the person asks for.
(function () {
  'use strict';

  // Every word the page shows, by language. The three languages hold the same keys in the same order.
  const W = {
    en: {
      settings: 'Settings',
      back: '‹ Back',
      save: 'Save',
      root_h: 'vostal folder',
      move: 'Move…',
      moved: 'Moved. Syncing goes on from here.',
      m_same: 'The vostal folder is there already.',
      m_inside: 'That place is inside the vostal folder or another synced folder.',
      m_exists: 'A folder named vostal with files in it is already there.',
      m_disk: 'That place is on another disk. Pick a place on the same disk.',
      m_folder: "That folder can't be used.",
      m_ondemand: 'Turn off Files on demand first and let syncing finish. Then move the folder.',
      pairs_h: 'Other folders',
      pairs_p: "Each one syncs with its own place in vostal, under this computer's name.",
      pairs_none: 'None yet. Documents or Desktop, for example.',
      pair_add: 'Add a folder…',
      pair_both: 'Both ways',
      pair_backup: 'Backup only',
      pair_remove: 'Stop syncing',
      p_inside: 'That folder is inside the vostal folder or another synced folder, or holds one.',
      p_taken: 'Another folder already syncs with that place in vostal.',
      fold_h: 'Folders on this computer',
      fold_p: 'A folder switched off stays in vostal only: its copies leave this computer, and nothing leaves vostal. Switch it on again to bring it back.',
      fold_none: 'No folders in your vostal yet.',
      fold_done: 'Saved. The copies leave this computer on the next look.',
      files_n: '{n} files',
      files_1: '1 file',
      bytes_n: '{n} bytes',
      other_pc: 'Another computer',
      when_h: 'When to sync',
      w_now: 'As soon as files change',
      w_15: 'Every 15 minutes',
      w_60: 'Every hour',
      w_day: 'Once a day',
      w_every: 'Every {n} minutes',
      w_hours: 'Only between certain hours',
      w_manual: 'Only when I press Sync now',
      w_from: 'From',
      w_to: 'to',
      battery_l: 'Wait while on battery or in Low Power Mode',
      od_h: 'Files on demand',
      od_l: 'Download files only when I open them',
      od_p: 'Files from vostal show here but take no room until you open one. To keep a file or folder on this computer, or free its room, set its pin: setfattr -n user.vostal.pin -v pinned (or unpinned) FILE.',
      od_off: 'Turning it off brings every file to this computer first, if the disk has room.',
      skip_h: "Don't sync",
      skip_p: 'These stay where they are, on both sides. Nothing is removed.',
      types_l: 'File types',
      names_l: 'Names',
      max_l: 'Files bigger than',
      saved: 'Saved.',
      speed_h: 'Speed',
      up_l: 'Sending',
      down_l: 'Fetching',
      no_limit: 'No limit',
      alerts_h: 'Notifications',
      alerts_l: 'Tell me when syncing needs me or stops',
      start_h: 'Starting',
      login_l: 'Open vostal when this computer starts',
      version: 'Version {v}',
      update_p: 'A new version of vostal is ready.',
      update_go: 'Download',
      folder_h: 'Where should the vostal folder be?',
      folder_p: 'Everything in this folder is kept the same as your vostal, both ways. Pick an empty folder, or one whose files you want in vostal.',
      choose: 'Choose…',
      continue: 'Continue',
      err_folder: "That folder can't be used. Pick a folder inside your home folder, not the home folder itself.",
      err_already: "The folder was already chosen and can't be moved in this version.",
      signin_h: 'Connect this computer',
      signin_p: 'Your browser opens vostal. Say yes there, and this computer gets its own key. No password is typed here.',
      signin: 'Sign in with the browser',
      waiting: 'Waiting for your yes in the browser…',
      signin_where: 'No browser opened? Open this address in one:',
      first_h: 'Ready to start',
      first_wait: 'Looking at both sides…',
      c_send: 'To send to vostal',
      c_fetch: 'To fetch from vostal',
      c_same: 'Already the same',
      c_both: 'Different on both sides (both copies are kept)',
      first_note: 'Nothing is deleted on the first run.',
      start: 'Start syncing',
      up: 'Up to date',
      syncing: 'Syncing…',
      paused: 'Paused',
      offline: 'No connection',
      attention: 'Needs your attention',
      signedout: 'Signed out',
      wait: 'Waiting',
      offline_note: 'Trying again soon.',
      signedout_note: 'Sign in again to go on.',
      looking: 'Looking for changes',
      fetching: 'Fetching: ',
      sending: 'Sending: ',
      full: 'Your vostal is full. Some files were not sent.',
      next_at: 'Next sync: {t}',
      wait_hours: 'Syncs between {a} and {b}',
      wait_manual: 'Syncs when you press Sync now',
      wait_battery: 'On battery. Syncs once this computer is plugged in.',
      wait_lowpower: "Low Power Mode is on. Syncs once it's off.",
      paused_until: 'Until {t}',
      held: "{n} files were removed from this computer. Remove them from vostal too? They would go to vostal's Trash.",
      bring_back: 'Bring them back',
      remove_vostal: 'Remove from vostal',
      held_in: "{n} files were removed in vostal. Remove them from this computer too? They would go to this computer's trash.",
      keep_here: 'Keep them',
      remove_here: 'Remove here',
      held_both: "{a} files were removed from this computer and {b} files were removed in vostal. Remove each on the other side too? Those removed here would go to vostal's Trash, and those removed in vostal to this computer's trash.",
      keep_both: 'Bring them all back',
      remove_both: 'Remove on both sides',
      last: 'Last look: sent {a}, fetched {b}, in sync {c}',
      odd_h: 'Not synced',
      open: 'Open folder',
      pause: 'Pause',
      resume: 'Resume',
      now: 'Sync now',
      pause_hour: 'For 1 hour',
      pause_tomorrow: 'Until tomorrow morning',
      pause_always: 'Until I resume',
      signout: 'Sign out on this computer',
      a_folder: 'Folder',
      a_device: 'This computer',
      a_others: 'Also synced',
      r_name: "This name can't be used in vostal.",
      r_here: "This name can't be used on this computer.",
      r_open: "This folder can't be opened.",
      r_read: "This file can't be read.",
      r_caps_file: "A file here has the same name in other capitals. This computer can't hold both.",
      r_caps_dir: "A folder here has the same name in other capitals. This computer can't hold both.",
    },
    ko: {
      settings: '설정',
      back: '‹ 뒤로',
      save: '저장',
      root_h: 'vostal 폴더',
      move: '이동…',
      moved: '이동했습니다. 이제 이 위치에서 동기화합니다.',
      m_same: 'vostal 폴더가 이미 그 위치에 있습니다.',
      m_inside: '그 위치는 vostal 폴더나 다른 동기화 폴더 안에 있습니다.',
      m_exists: '그 위치에 파일이 든 vostal 폴더가 이미 있습니다.',
      m_disk: '그 위치는 다른 디스크에 있습니다. 같은 디스크에서 위치를 고르세요.',
      m_folder: '그 폴더는 사용할 수 없습니다.',
      m_ondemand: '먼저 주문형 파일을 끄고 동기화가 끝날 때까지 기다리세요. 그런 다음 폴더를 옮기세요.',
      pairs_h: '다른 폴더',
      pairs_p: '각 폴더는 vostal에서 이 컴퓨터 이름 아래에 있는 자기 위치와 동기화됩니다.',
      pairs_none: '아직 없습니다. 예를 들면 문서나 바탕 화면 폴더를 추가할 수 있습니다.',
      pair_add: '폴더 추가…',
      pair_both: '양방향',
      pair_backup: '백업만',
      pair_remove: '동기화 중지',
      p_inside: '그 폴더는 vostal 폴더나 다른 동기화 폴더 안에 있거나, 그런 폴더를 포함하고 있습니다.',
      p_taken: '다른 폴더가 이미 vostal의 그 위치와 동기화하고 있습니다.',
      fold_h: '이 컴퓨터의 폴더',
      fold_p: '끈 폴더는 vostal에만 남습니다. 사본은 이 컴퓨터에서 사라지고, vostal에서는 아무것도 사라지지 않습니다. 다시 켜면 돌아옵니다.',
      fold_none: '아직 vostal에 폴더가 없습니다.',
      fold_done: '저장했습니다. 다음 확인 때 사본이 이 컴퓨터에서 사라집니다.',
      files_n: '파일 {n}개',
      files_1: '파일 1개',
      bytes_n: '{n} 바이트',
      other_pc: '다른 컴퓨터',
      when_h: '동기화 시점',
      w_now: '파일이 바뀌면 바로',
      w_15: '15분마다',
      w_60: '1시간마다',
      w_day: '하루에 한 번',
      w_every: '{n}분마다',
      w_hours: '정해진 시간에만',
      w_manual: '지금 동기화를 누를 때만',
      w_from: '시작 시각',
      w_to: '종료 시각',
      battery_l: '배터리 사용 중이거나 전기 절약 모드일 때 기다리기',
      od_h: '주문형 파일',
      od_l: '파일을 열 때만 다운로드',
      od_p: 'vostal의 파일이 여기에 보이지만, 열기 전에는 공간을 차지하지 않습니다. 파일이나 폴더를 이 컴퓨터에 항상 두거나 공간을 확보하려면 고정 상태를 설정하세요: setfattr -n user.vostal.pin -v pinned (또는 unpinned) 파일.',
      od_off: '끄면 디스크에 공간이 있는 경우 먼저 모든 파일을 이 컴퓨터로 가져옵니다.',
      skip_h: '동기화하지 않을 항목',
      skip_p: '이 항목은 양쪽 모두 그대로 둡니다. 아무것도 삭제하지 않습니다.',
      types_l: '파일 형식',
      names_l: '이름',
      max_l: '다음보다 큰 파일',
      saved: '저장했습니다.',
      speed_h: '속도',
      up_l: '보내기',
      down_l: '가져오기',
      no_limit: '제한 없음',
      alerts_h: '알림',
      alerts_l: '동기화에 확인이 필요하거나 동기화가 멈추면 알림',
      start_h: '시작할 때',
      login_l: '컴퓨터를 켜면 vostal 열기',
      version: '버전 {v}',
      update_p: 'vostal의 새 버전이 준비되었습니다.',
      update_go: '다운로드',
      folder_h: 'vostal 폴더를 어디에 둘까요?',
      folder_p: '이 폴더의 모든 항목은 양방향으로 vostal와 똑같이 유지됩니다. 빈 폴더나, vostal에 넣고 싶은 파일이 있는 폴더를 고르세요.',
      choose: '선택…',
      continue: '계속',
      err_folder: '그 폴더는 사용할 수 없습니다. 홈 폴더 자체가 아니라 홈 폴더 안에 있는 폴더를 고르세요.',
      err_already: '폴더가 이미 선택되었으며 이 버전에서는 옮길 수 없습니다.',
      signin_h: '이 컴퓨터 연결',
      signin_p: '브라우저에서 vostal가 열립니다. 거기서 허용하면 이 컴퓨터가 자체 키를 받습니다. 여기서는 비밀번호를 입력하지 않습니다.',
      signin: '브라우저로 로그인',
      waiting: '브라우저에서 허용하기를 기다리는 중…',
      signin_where: '브라우저가 열리지 않았나요? 이 주소를 브라우저에서 여세요:',
      first_h: '시작 준비 완료',
      first_wait: '양쪽을 살펴보는 중…',
      c_send: 'vostal로 보낼 파일',
      c_fetch: 'vostal에서 가져올 파일',
      c_same: '이미 같은 파일',
      c_both: '양쪽에서 다른 파일 (두 사본 모두 유지)',
      first_note: '처음 실행할 때는 아무것도 삭제하지 않습니다.',
      start: '동기화 시작',
      up: '최신 상태',
      syncing: '동기화 중…',
      paused: '일시 중지됨',
      offline: '연결 없음',
      attention: '확인이 필요합니다',
      signedout: '로그아웃됨',
      wait: '대기 중',
      offline_note: '곧 다시 시도합니다.',
      signedout_note: '계속하려면 다시 로그인하세요.',
      looking: '변경 사항을 찾는 중',
      fetching: '가져오는 중: ',
      sending: '보내는 중: ',
      full: 'vostal가 가득 찼습니다. 일부 파일을 보내지 못했습니다.',
      next_at: '다음 동기화: {t}',
      wait_hours: '{a}부터 {b}까지 동기화합니다',
      wait_manual: '지금 동기화를 누르면 동기화합니다',
      wait_battery: '배터리를 사용하고 있습니다. 이 컴퓨터를 전원에 연결하면 동기화합니다.',
      wait_lowpower: '전기 절약 모드가 켜져 있습니다. 꺼지면 동기화합니다.',
      paused_until: '{t}까지',
      held: '이 컴퓨터에서 파일 {n}개가 삭제되었습니다. vostal에서도 삭제할까요? vostal 휴지통으로 이동합니다.',
      bring_back: '되돌리기',
      remove_vostal: 'vostal에서 삭제',
      held_in: 'vostal에서 파일 {n}개가 삭제되었습니다. 이 컴퓨터에서도 삭제할까요? 이 컴퓨터의 휴지통으로 이동합니다.',
      keep_here: '그대로 두기',
      remove_here: '여기서 삭제',
      held_both: '이 컴퓨터에서 파일 {a}개, vostal에서 파일 {b}개가 삭제되었습니다. 각각 다른 쪽에서도 삭제할까요? 이 컴퓨터에서 삭제된 파일은 vostal 휴지통으로, vostal에서 삭제된 파일은 이 컴퓨터의 휴지통으로 이동합니다.',
      keep_both: '모두 되돌리기',
      remove_both: '양쪽에서 삭제',
      last: '마지막 확인: 보냄 {a}, 가져옴 {b}, 동기화됨 {c}',
      odd_h: '동기화되지 않은 항목',
      open: '폴더 열기',
      pause: '일시 중지',
      resume: '다시 시작',
      now: '지금 동기화',
      pause_hour: '1시간 동안',
      pause_tomorrow: '내일 아침까지',
      pause_always: '다시 시작할 때까지',
      signout: '이 컴퓨터에서 로그아웃',
      a_folder: '폴더',
      a_device: '이 컴퓨터',
      a_others: '함께 동기화하는 폴더',
      r_name: '이 이름은 vostal에서 사용할 수 없습니다.',
      r_here: '이 이름은 이 컴퓨터에서 사용할 수 없습니다.',
      r_open: '이 폴더를 열 수 없습니다.',
      r_read: '이 파일을 읽을 수 없습니다.',
      r_caps_file: '여기에 대소문자만 다른 같은 이름의 파일이 있습니다. 이 컴퓨터에는 둘 다 둘 수 없습니다.',
      r_caps_dir: '여기에 대소문자만 다른 같은 이름의 폴더가 있습니다. 이 컴퓨터에는 둘 다 둘 수 없습니다.',
    },
    es: {
      settings: 'Ajustes',
      back: '‹ Volver',
      save: 'Guardar',
      root_h: 'Carpeta vostal',
      move: 'Mover…',
      moved: 'Movida. La sincronización sigue desde aquí.',
      m_same: 'La carpeta vostal ya está ahí.',
      m_inside: 'Ese lugar está dentro de la carpeta vostal o de otra carpeta sincronizada.',
      m_exists: 'Ahí ya hay una carpeta llamada vostal con archivos.',
      m_disk: 'Ese lugar está en otro disco. Elige un lugar en el mismo disco.',
      m_folder: 'Esa carpeta no se puede usar.',
      m_ondemand: 'Primero desactiva Archivos a petición y deja que termine la sincronización. Después mueve la carpeta.',
      pairs_h: 'Otras carpetas',
      pairs_p: 'Cada una se sincroniza con su propio lugar en vostal, bajo el nombre de este ordenador.',
      pairs_none: 'Ninguna todavía. Documentos o Escritorio, por ejemplo.',
      pair_add: 'Añadir una carpeta…',
      pair_both: 'En ambos sentidos',
      pair_backup: 'Solo copia de seguridad',
      pair_remove: 'Dejar de sincronizar',
      p_inside: 'Esa carpeta está dentro de la carpeta vostal o de otra carpeta sincronizada, o contiene una.',
      p_taken: 'Otra carpeta ya se sincroniza con ese lugar en vostal.',
      fold_h: 'Carpetas en este ordenador',
      fold_p: 'Una carpeta desactivada se queda solo en vostal: sus copias salen de este ordenador y nada sale de vostal. Actívala otra vez para traerla de vuelta.',
      fold_none: 'Todavía no hay carpetas en tu vostal.',
      fold_done: 'Guardado. Las copias salen de este ordenador en la próxima revisión.',
      files_n: '{n} archivos',
      files_1: '1 archivo',
      bytes_n: '{n} bytes',
      other_pc: 'Otro ordenador',
      when_h: 'Cuándo sincronizar',
      w_now: 'En cuanto cambien los archivos',
      w_15: 'Cada 15 minutos',
      w_60: 'Cada hora',
      w_day: 'Una vez al día',
      w_every: 'Cada {n} minutos',
      w_hours: 'Solo entre ciertas horas',
      w_manual: 'Solo cuando pulse Sincronizar ahora',
      w_from: 'De',
      w_to: 'a',
      battery_l: 'Esperar mientras funcione con batería o en modo de ahorro de energía',
      od_h: 'Archivos a petición',
      od_l: 'Descargar archivos solo cuando los abra',
      od_p: 'Los archivos de vostal se ven aquí, pero no ocupan espacio hasta que abres uno. Para mantener un archivo o una carpeta en este equipo, o liberar su espacio, fija su estado: setfattr -n user.vostal.pin -v pinned (o unpinned) ARCHIVO.',
      od_off: 'Al desactivarlo, primero se traen todos los archivos a este ordenador, si el disco tiene espacio.',
      skip_h: 'No sincronizar',
      skip_p: 'Se quedan donde están, en ambos lados. No se quita nada.',
      types_l: 'Tipos de archivo',
      names_l: 'Nombres',
      max_l: 'Archivos de más de',
      saved: 'Guardado.',
      speed_h: 'Velocidad',
      up_l: 'Envío',
      down_l: 'Recepción',
      no_limit: 'Sin límite',
      alerts_h: 'Notificaciones',
      alerts_l: 'Avisarme cuando la sincronización me necesite o se detenga',
      start_h: 'Al iniciar',
      login_l: 'Abrir vostal al encender este ordenador',
      version: 'Versión {v}',
      update_p: 'Hay una versión nueva de vostal.',
      update_go: 'Descargar',
      folder_h: '¿Dónde quieres la carpeta vostal?',
      folder_p: 'Todo lo que hay en esta carpeta se mantiene igual que tu vostal, en ambos sentidos. Elige una carpeta vacía o una cuyos archivos quieras en vostal.',
      choose: 'Elegir…',
      continue: 'Continuar',
      err_folder: 'Esa carpeta no se puede usar. Elige una carpeta dentro de tu carpeta personal, no la carpeta personal en sí.',
      err_already: 'La carpeta ya se eligió y no se puede mover en esta versión.',
      signin_h: 'Conecta este ordenador',
      signin_p: 'Tu navegador abre vostal. Di que sí allí y este ordenador tendrá su propia clave. Aquí no se escribe ninguna contraseña.',
      signin: 'Iniciar sesión con el navegador',
      waiting: 'Esperando tu sí en el navegador…',
      signin_where: '¿No se abrió ningún navegador? Abre esta dirección en uno:',
      first_h: 'Listo para empezar',
      first_wait: 'Revisando ambos lados…',
      c_send: 'Por enviar a vostal',
      c_fetch: 'Por traer de vostal',
      c_same: 'Ya son iguales',
      c_both: 'Distintos en ambos lados (se guardan las dos copias)',
      first_note: 'La primera vez no se borra nada.',
      start: 'Empezar a sincronizar',
      up: 'Al día',
      syncing: 'Sincronizando…',
      paused: 'En pausa',
      offline: 'Sin conexión',
      attention: 'Necesita tu atención',
      signedout: 'Sesión cerrada',
      wait: 'En espera',
      offline_note: 'Se volverá a intentar pronto.',
      signedout_note: 'Inicia sesión otra vez para seguir.',
      looking: 'Buscando cambios',
      fetching: 'Trayendo: ',
      sending: 'Enviando: ',
      full: 'Tu vostal está lleno. Algunos archivos no se enviaron.',
      next_at: 'Próxima sincronización: {t}',
      wait_hours: 'Sincroniza entre las {a} y las {b}',
      wait_manual: 'Sincroniza cuando pulsas Sincronizar ahora',
      wait_battery: 'Con batería. Sincroniza cuando este ordenador esté enchufado.',
      wait_lowpower: 'El modo de ahorro de energía está activado. Sincroniza cuando se desactive.',
      paused_until: 'Hasta {t}',
      held: 'Se quitaron {n} archivos de este ordenador. ¿Quitarlos también de vostal? Irían a la Papelera de vostal.',
      bring_back: 'Recuperarlos',
      remove_vostal: 'Quitar de vostal',
      held_in: 'Se quitaron {n} archivos en vostal. ¿Quitarlos también de este ordenador? Irían a la papelera de este ordenador.',
      keep_here: 'Conservarlos',
      remove_here: 'Quitar aquí',
      held_both: 'Se quitaron {a} archivos de este ordenador y {b} archivos en vostal. ¿Quitar cada uno también del otro lado? Los quitados aquí irían a la Papelera de vostal, y los quitados en vostal, a la papelera de este ordenador.',
      keep_both: 'Recuperarlos todos',
      remove_both: 'Quitar en ambos lados',
      last: 'Última revisión: enviados {a}, traídos {b}, al día {c}',
      odd_h: 'Sin sincronizar',
      open: 'Abrir carpeta',
      pause: 'Pausar',
      resume: 'Reanudar',
      now: 'Sincronizar ahora',
      pause_hour: 'Durante 1 hora',
      pause_tomorrow: 'Hasta mañana por la mañana',
      pause_always: 'Hasta que la reanude',
      signout: 'Cerrar sesión en este ordenador',
      a_folder: 'Carpeta',
      a_device: 'Este ordenador',
      a_others: 'También sincronizadas',
      r_name: 'Este nombre no se puede usar en vostal.',
      r_here: 'Este nombre no se puede usar en este ordenador.',
      r_open: 'Esta carpeta no se puede abrir.',
      r_read: 'Este archivo no se puede leer.',
      r_caps_file: 'Un archivo de aquí tiene el mismo nombre con otras mayúsculas. Este ordenador no puede guardar los dos.',
      r_caps_dir: 'Una carpeta de aquí tiene el mismo nombre con otras mayúsculas. Este ordenador no puede guardar las dos.',
    },
  };

  const SCREENS = ['s-folder', 's-signin', 's-first', 's-status', 's-settings'];
  const SIGNED_OUT = { state: 'SignedOut', note: '', report: null, wait: null };

  // The shell's two functions are taken once; nothing else of it is used.
  const bridge = window.vostal;
  const invoke = (command, args) => bridge.invoke(command, args);
  const listen = (event, handler) => bridge.listen(event, handler);

  const has = (object, key) => object !== null && typeof object === 'object' && Object.prototype.hasOwnProperty.call(object, key);
  const isLang = (code) => typeof code === 'string' && has(W, code);

  // Before set-up the page follows the web view's language; afterwards the configuration's.
  let lang = (function () {
    const code = String(navigator.language || '').slice(0, 2).toLowerCase();
    return isLang(code) ? code : 'en';
  })();
  let V = null;
  let lastReport = null;
  let planFor = '';
  let inSettings = false;
  let S = null;

  const $ = (id) => document.getElementById(id);

  function text(table, key) {
    return has(table, key) && typeof table[key] === 'string' && table[key] !== '' ? table[key] : null;
  }

  // Placeholders are filled in one pass, so a value that holds "{n}" or "$&" stays as it is.
  function t(key, values) {
    const template = text(W[lang], key) ?? text(W.en, key) ?? String(key);
    return template.replace(/\{([A-Za-z0-9_]+)\}/g, (_, name) => {
      const value = has(values, name) ? values[name] : undefined;
      return value === undefined || value === null ? '' : String(value);
    });
  }

  function words() {
    document.documentElement.lang = lang;
    for (const el of document.querySelectorAll('[data-t]')) el.textContent = t(el.dataset.t);
  }

  function show(id) {
    for (const screen of SCREENS) $(screen).hidden = screen !== id;
  }

  // Refusals are plain strings from the bridge; anything else is shown as its text.
  const refusalText = (reason) => String(reason);

  // ----- formats -----

  // Shortest decimal form: 1.5, 2, 1.234.
  const decimal = (n) => String(Number(n));

  function speed(k) {
    if (k === 0) return t('no_limit');
    if (k >= 1000) return decimal(k / 1000) + ' MB/s';
    return decimal(k) + ' KB/s';
  }

  function mb(n) {
    if (n === 0) return t('no_limit');
    if (n >= 1000) return decimal(n / 1000) + ' GB';
    return decimal(n) + ' MB';
  }

  const UNITS = ['bytes', 'KB', 'MB', 'GB', 'TB'];

  function bytes(n) {
    let value = Number(n);
    let unit = 0;
    while (value >= 1024 && unit < UNITS.length - 1) {
      value /= 1024;
      unit += 1;
    }
    // The one unit word that Korean writes in its own letters.
    if (unit === 0) return t('bytes_n', { n: decimal(value) });
    return (value < 10 ? value.toFixed(1) : String(Math.round(value))) + ' ' + UNITS[unit];
  }

  function sameLocalDay(a, b) {
    return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
  }

  function clock(at) {
    const when = new Date(Number(at) * 1000);
    const options = sameLocalDay(when, new Date())
      ? { hour: 'numeric', minute: '2-digit' }
      : { weekday: 'short', hour: 'numeric', minute: '2-digit' };
    return new Intl.DateTimeFormat(lang, options).format(when);
  }

  // An hour of a fixed UTC day: the local day may skip or repeat an hour, its names never do.
  function hourName(h) {
    return new Intl.DateTimeFormat(lang, { hour: 'numeric', timeZone: 'UTC' }).format(Date.UTC(2001, 0, 1, Number(h)));
  }

  // A file count of the drive's folder list, grouped by the web view's own locale.
  function files(n) {
    return n === 1 ? t('files_1') : t('files_n', { n: new Intl.NumberFormat().format(n) });
  }

  function opts(select, list, label, value) {
    while (select.options.length > 0) select.remove(0);
    for (const item of list) select.add(new Option(label(item), String(item)));
    select.value = String(value);
  }

  // ----- choosing the screen -----

  // The status the status screen draws: a computer that started syncing but holds no sign-in is signed out,
  // whatever the app reported last.
  function shownStatus() {
    return V.signed_in === true ? V.status : SIGNED_OUT;
  }

  async function refresh() {
    let view;
    try {
      view = await invoke('view');
    } catch (_) {
      return;
    }
    if (view === null || typeof view !== 'object') return;
    V = view;
    if (V.configured === true && isLang(V.lang)) lang = V.lang;
    words();

    // Each set-up rule leaves the settings screen for good, so focus refreshes work again.
    if (V.configured !== true) {
      inSettings = false;
      const field = $('folder');
      if (field.value === '' && typeof V.suggested === 'string') field.value = V.suggested;
      show('s-folder');
      return;
    }
    if (V.signed_in !== true && V.started !== true) {
      inSettings = false;
      show('s-signin');
      return;
    }
    if (V.started !== true) {
      inSettings = false;
      show('s-first');
      firstPlan();
      return;
    }
    if (inSettings) return;
    aboutLines();
    show('s-status');
    render(shownStatus());
  }

  // ----- status screen -----

  const STATE_KEYS = {
    Syncing: 'syncing',
    UpToDate: 'up',
    Offline: 'offline',
    Paused: 'paused',
    SignedOut: 'signedout',
    Attention: 'attention',
    Waiting: 'wait',
  };

  // The app's English progress notes that the page words itself; any other note is shown as it came.
  const NOTES = { 'Looking for changes': 'looking' };
  const NOTE_STARTS = [['Fetching ', 'fetching'], ['Sending ', 'sending']];

  // The engine's reasons for a path that is not synced. The two about capitals name the other entry in
  // parentheses, which the page's words leave out.
  const REASONS = {
    "This name can't be used in vostal.": 'r_name',
    "This name can't be used on this computer.": 'r_here',
    "This folder can't be opened.": 'r_open',
    "This file can't be read.": 'r_read',
  };
  const REASON_STARTS = [
    ['A file here has the same name in other capitals', 'r_caps_file'],
    ['A folder here has the same name in other capitals', 'r_caps_dir'],
  ];

  // Why a pass waits; "every" and "hours" carry times and are worded apart.
  const WAITS = { manual: 'wait_manual', battery: 'wait_battery', lowpower: 'wait_lowpower' };

  // The not-synced list draws this many entries at most, also for a report of thousands.
  const MAX_LISTED = 200;

  const isObject = (value) => value !== null && typeof value === 'object';
  const listOf = (value) => (Array.isArray(value) ? value : []);
  const textOf = (value) => (typeof value === 'string' ? value : '');
  const countOf = (value) => (typeof value === 'number' && value > 0 ? value : 0);

  // The app's words for a refused answer to the held question, shown under the question until the next
  // report or the next answer.
  let askError = '';

  function stateKey(st) {
    return isObject(st) && has(STATE_KEYS, st.state) ? STATE_KEYS[st.state] : 'syncing';
  }

  function doing(note) {
    const text = textOf(note);
    if (has(NOTES, text)) return t(NOTES[text]);
    for (const [start, key] of NOTE_STARTS) if (text.startsWith(start)) return t(key) + text.slice(start.length);
    return text;
  }

  function reason(why) {
    const text = textOf(why);
    if (has(REASONS, text)) return t(REASONS[text]);
    for (const [start, key] of REASON_STARTS) if (text.startsWith(start)) return t(key);
    return text;
  }

  function waitNote(w) {
    if (!isObject(w)) return '';
    if (w.why === 'every') return typeof w.at === 'number' ? t('next_at', { t: clock(w.at) }) : '';
    if (w.why === 'hours') return t('wait_hours', { a: hourName(w.from), b: hourName(w.to) });
    return typeof w.why === 'string' && has(WAITS, w.why) ? t(WAITS[w.why]) : '';
  }

  function stateNote(key, st, r) {
    const view = V || {};
    if (key === 'syncing') return st ? doing(st.note) : '';
    if (key === 'offline') return t('offline_note');
    if (key === 'signedout') return t('signedout_note');
    if (key === 'attention' && !isObject(st.report)) return textOf(st.note);
    if (key === 'attention' && r !== null && r.full === true) return t('full');
    if (key === 'paused' && typeof view.pause_until === 'number') return t('paused_until', { t: clock(view.pause_until) });
    if ((key === 'wait' || key === 'up') && isObject(st.wait)) return waitNote(st.wait);
    return '';
  }

  // The question about held removals. The app stores one answer that decides both held sides at the next
  // look, so a report that holds both asks once, naming both counts and what each button does to both.
  function question(r) {
    const here = countOf(r.held);
    const there = countOf(r.held_in);
    if (here > 0 && there > 0) {
      return { text: t('held_both', { a: here, b: there }), keep: t('keep_both'), remove: t('remove_both') };
    }
    if (here > 0) return { text: t('held', { n: here }), keep: t('bring_back'), remove: t('remove_vostal') };
    if (there > 0) return { text: t('held_in', { n: there }), keep: t('keep_here'), remove: t('remove_here') };
    return null;
  }

  // A path as text, with the blanks at the ends of its names marked, so that "a.txt " does not read as
  // "a.txt". The characters stay as they are, for selecting and copying.
  function pathText(path) {
    const shown = document.createElement('span');
    shown.className = 'name';
    for (const [i, part] of path.split('/').entries()) {
      if (i > 0) shown.append('/');
      const [, lead, middle, trail] = /^(\s*)(.*?)(\s*)$/su.exec(part);
      for (const [text, blank] of [[lead, true], [middle, false], [trail, true]]) {
        if (text === '') continue;
        if (!blank) {
          shown.append(text);
          continue;
        }
        const mark = document.createElement('span');
        mark.className = 'blank';
        mark.textContent = text;
        shown.append(mark);
      }
    }
    return shown;
  }

  function drawNotSynced(r) {
    const entries = r === null ? [] : listOf(r.odd).concat(listOf(r.problems));
    const list = $('odd');
    list.replaceChildren();
    for (const entry of entries.slice(0, MAX_LISTED)) {
      const [path, why] = listOf(entry);
      const item = document.createElement('li');
      item.append(pathText(textOf(path)));
      const line = document.createElement('span');
      line.className = 'why';
      line.textContent = reason(why);
      item.append(line);
      list.append(item);
    }
    $('odd-box').hidden = entries.length === 0;
  }

  function render(st) {
    const given = isObject(st) ? st : null;
    if (given !== null && isObject(given.report) && given.report !== lastReport) {
      lastReport = given.report;
      askError = '';
    }
    const r = lastReport;
    const key = stateKey(given);
    const view = V || {};

    $('state-dot').className = 'pip ' + key;
    $('state-title').textContent = t(key);
    $('state-note').textContent = stateNote(key, given, r);

    const ask = r === null || key === 'signedout' ? null : question(r);
    $('ask').hidden = ask === null;
    if (ask !== null) {
      $('ask-text').textContent = ask.text;
      $('ask-keep').textContent = ask.keep;
      $('ask-remove').textContent = ask.remove;
      $('ask-err').textContent = askError;
      $('ask-err').hidden = askError === '';
    }

    $('last').textContent = r === null ? '' : t('last', { a: r.sent, b: r.fetched, c: r.same });
    drawNotSynced(r);

    const out = key === 'signedout';
    const paused = view.paused === true;
    $('pause').textContent = t(paused ? 'resume' : 'pause');
    $('pause').hidden = out;
    $('now').hidden = out;
    if (out || paused) $('pause-for').hidden = true;
    $('signin-again').hidden = !out;
    $('signout').hidden = out;
    $('update-line').hidden = !(typeof view.update === 'string' && view.update !== '');
  }

  // The last part of a local folder's path, whichever slash it uses.
  const lastPart = (p) => p.slice(Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\')) + 1);

  function aboutLines() {
    $('a-folder').textContent = textOf(V.folder);
    $('a-device').textContent = textOf(V.device);
    const others = listOf(V.others).map((p) => lastPart(textOf(p)));
    $('a-others').textContent = others.join(', ');
    $('a-others-row').hidden = others.length === 0;
  }

  function pauseClicked() {
    if (V !== null && V.paused === true) {
      invoke('pause', { on: false }).then(refresh, () => {});
      return;
    }
    $('pause-for').hidden = !$('pause-for').hidden;
  }

  function pauseChosen(event) {
    const target = event.target instanceof Element ? event.target.closest('[data-how]') : null;
    if (target === null || !$('pause-for').contains(target)) return;
    $('pause-for').hidden = true;
    invoke('pause', { on: true, how: target.dataset.how }).then(refresh, () => {});
  }

  function answerHeld(remove) {
    const asked = lastReport;
    $('ask').hidden = true;
    lastReport = null;
    askError = '';
    invoke('answer', { remove }).catch((refusal) => {
      // Nothing was recorded, so the question stands again, with the app's words for why.
      if (lastReport === null) lastReport = asked;
      askError = refusalText(refusal);
      render(shownStatus());
    });
  }

  // ----- settings screen -----

  const LIMITS = [0, 100, 500, 1000, 2000, 5000, 10000];
  const SIZES = [0, 100, 500, 1000, 2000, 4000, 10000];
  const WHEN_CHOICES = ['now', 'every:15', 'every:60', 'every:1440', 'hours', 'manual'];
  const EVERY_KEYS = { 15: 'w_15', 60: 'w_60', 1440: 'w_day' };
  const HOURS = Array.from({ length: 24 }, (_, h) => h);
  const PAIR_ERRORS = { folder: 'err_folder', inside: 'p_inside', taken: 'p_taken', there: 'r_name' };

  // Each opening asks "settings" anew; only the latest opening's answer fills the screen.
  let opening = 0;
  // The paths of the folder rows on screen, for telling which skip entries have no row.
  let drawnFolders = [];

  // A switch or select whose change is sent without waiting. When the app refuses a change, the control
  // goes back to what the app last took, unless a later change of it went out since: that one carries
  // the whole value and decides.
  function follower(write) {
    let taken = null;
    let sent = 0;
    let floor = 0;
    return {
      reset(value) {
        taken = value;
        floor = sent;
      },
      send(command, args, value, answered) {
        const mine = ++sent;
        invoke(command, args).then(
          (answer) => {
            if (mine <= floor) return;
            taken = answered ? answered(answer) : value;
            if (answered && mine === sent) write(taken);
          },
          () => {
            if (mine > floor && mine === sent) write(taken);
          },
        );
      },
    };
  }

  const check = (id) => (on) => {
    $(id).checked = on;
  };
  const battery = follower(check('battery'));
  const onDemand = follower(check('ondemand'));
  const alerts = follower(check('alerts'));
  const login = follower(check('login'));
  const limits = follower((lim) => {
    $('lim-up').value = String(lim.up);
    $('lim-down').value = String(lim.down);
  });
  const schedule = follower((w) => {
    S.when = w;
    $('when').value = whenChoice(w);
    $('when-from').value = String(w.from);
    $('when-to').value = String(w.to);
    $('when-hours').hidden = w.mode !== 'hours';
  });

  // A number select: the fixed choices, and the current value among them in its place when it is not one.
  function numberChoices(select, list, value, label) {
    const all = !Number.isFinite(value) || list.includes(value) ? list : [...list, value].sort((a, b) => a - b);
    opts(select, all, label, value);
  }

  const within = (path, base) => path === base || path.startsWith(base + '/');

  function folderNote(folder, path, computers) {
    const parts = [];
    if (computers.includes(path)) parts.push(t('other_pc'));
    const count = countOf(folder.files);
    if (count !== 0) parts.push(bytes(folder.size) + ' · ' + files(count));
    return parts.join(' · ');
  }

  const folderBoxes = () => [...$('folders').querySelectorAll('input[type="checkbox"]')];

  // A sub box under a top box that is off is off too, and cannot be switched.
  function boxRules(boxes) {
    const tops = new Map(boxes.filter((b) => !b.dataset.f.includes('/')).map((b) => [b.dataset.f, b]));
    for (const box of boxes) {
      const path = box.dataset.f;
      const parent = path.includes('/') ? tops.get(path.slice(0, path.indexOf('/'))) : undefined;
      if (parent !== undefined && !parent.checked) {
        box.disabled = true;
        box.checked = false;
      } else {
        box.disabled = false;
      }
    }
  }

  function drawFolders() {
    const folders = listOf(S.folders).filter(isObject);
    const skip = listOf(S.skip).filter((s) => typeof s === 'string');
    const computers = listOf(S.computers);
    const list = $('folders');
    list.replaceChildren();
    drawnFolders = [];
    for (const folder of folders) {
      const path = textOf(folder.path);
      const parts = path.split('/');
      const item = document.createElement('li');
      if (parts.length > 1) item.className = 'sub';
      const label = document.createElement('label');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.dataset.f = path;
      box.checked = !skip.some((s) => within(path, s));
      const name = document.createElement('span');
      name.className = 'name';
      name.textContent = parts.length > 1 ? parts[parts.length - 1] : path;
      const note = document.createElement('span');
      note.className = 'size';
      note.textContent = folderNote(folder, path, computers);
      label.append(box, name, note);
      item.append(label);
      list.append(item);
      drawnFolders.push(path);
    }
    boxRules(folderBoxes());
    $('fold-none').hidden = folders.length > 0;
    $('fold-save').hidden = folders.length === 0;
    $('fold-save').disabled = true;
    $('fold-done').hidden = true;
  }

  function folderChanged(event) {
    const box = event.target;
    if (!(box instanceof HTMLInputElement) || box.dataset.f === undefined) return;
    const boxes = folderBoxes();
    const top = box.dataset.f;
    if (box.checked && !top.includes('/')) {
      for (const b of boxes) if (b.dataset.f.startsWith(top + '/')) b.checked = true;
    }
    boxRules(boxes);
    $('fold-save').disabled = false;
    $('fold-done').hidden = true;
  }

  function saveFolders() {
    const off = folderBoxes().filter((b) => !b.checked && !b.disabled).map((b) => b.dataset.f);
    // Skip entries without a row of their own (a removed pair's place among them) go out again as they are.
    const carried = listOf(S.skip).filter((s) => typeof s === 'string' && !drawnFolders.includes(s));
    const skip = [...new Set([...off, ...carried])];
    invoke('set_folders', { skip }).then(() => {
      $('fold-save').disabled = true;
      $('fold-done').hidden = false;
    }, () => {});
  }

  function drawPairs() {
    const pairs = listOf(S.pairs).filter(isObject);
    const list = $('pairs');
    list.replaceChildren();
    for (const pair of pairs) {
      const id = textOf(pair.id);
      const local = textOf(pair.local);
      const item = document.createElement('li');
      const where = document.createElement('div');
      where.className = 'where';
      where.textContent = local;
      const there = document.createElement('div');
      there.className = 'there';
      there.textContent = 'vostal › ' + textOf(pair.there).split('/').join(' › ');
      const row = document.createElement('div');
      row.className = 'row';
      const mode = document.createElement('select');
      mode.add(new Option(t('pair_both'), 'both'));
      mode.add(new Option(t('pair_backup'), 'backup'));
      mode.value = pair.backup === true ? 'backup' : 'both';
      mode.setAttribute('aria-label', local);
      const kept = follower((backup) => {
        mode.value = backup ? 'backup' : 'both';
      });
      kept.reset(pair.backup === true);
      mode.addEventListener('change', () => {
        const backup = mode.value === 'backup';
        kept.send('set_folder_mode', { id, backup }, backup);
      });
      const remove = document.createElement('button');
      remove.type = 'button';
      remove.className = 'link';
      remove.textContent = t('pair_remove');
      remove.addEventListener('click', () => removePair(id));
      row.append(mode, remove);
      item.append(where, there, row);
      list.append(item);
    }
    list.hidden = pairs.length === 0;
    $('pairs-none').hidden = pairs.length > 0;
  }

  async function settingsAgain() {
    const answer = await invoke('settings');
    if (isObject(answer)) S = answer;
    drawPairs();
  }

  async function removePair(id) {
    try {
      await invoke('remove_folder', { id });
      await settingsAgain();
    } catch (_) {
      // The pairs stay as drawn.
    }
  }

  async function addPair() {
    const err = $('pair-err');
    err.hidden = true;
    let local;
    try {
      local = await invoke('choose_folder');
    } catch (_) {
      return;
    }
    if (typeof local !== 'string' || local === '') return;
    try {
      const there = await invoke('suggest_there', { local });
      await invoke('add_folder', { local, there: textOf(there), backup: false });
      await settingsAgain();
    } catch (refusal) {
      const word = refusalText(refusal);
      err.textContent = has(PAIR_ERRORS, word) ? t(PAIR_ERRORS[word]) : word;
      err.hidden = false;
    }
  }

  function showRoot(path) {
    $('root').textContent = path;
    $('root').title = path;
  }

  async function moveRoot() {
    const msg = $('root-msg');
    msg.hidden = true;
    let moved;
    try {
      moved = await invoke('move_folder');
    } catch (refusal) {
      const word = refusalText(refusal);
      msg.className = 'err';
      msg.textContent = has(W.en, 'm_' + word) ? t('m_' + word) : word;
      msg.hidden = false;
      return;
    }
    if (typeof moved !== 'string') return;
    if (S !== null) S.root = moved;
    showRoot(moved);
    msg.className = 'quiet';
    msg.textContent = t('moved');
    msg.hidden = false;
  }

  const whenChoice = (w) => (w.mode === 'every' ? 'every:' + w.every : textOf(w.mode));

  function whenLabel(choice) {
    if (!choice.startsWith('every:')) return t('w_' + choice);
    const n = choice.slice('every:'.length);
    return has(EVERY_KEYS, n) ? t(EVERY_KEYS[n]) : t('w_every', { n });
  }

  function fillWhen(w) {
    const current = whenChoice(w);
    const choices = WHEN_CHOICES.includes(current) ? WHEN_CHOICES : [...WHEN_CHOICES.slice(0, 4), current, ...WHEN_CHOICES.slice(4)];
    opts($('when'), choices, whenLabel, current);
    opts($('when-from'), HOURS, hourName, w.from);
    opts($('when-to'), HOURS, hourName, w.to);
    $('when-hours').hidden = w.mode !== 'hours';
  }

  const hourOf = (select, kept) => (select.selectedIndex < 0 ? kept : Number(select.value));

  function saveWhen() {
    const chosen = $('when').value;
    const every = chosen.startsWith('every:');
    const kept = S.when;
    const w = {
      mode: every ? 'every' : chosen,
      every: every ? Number(chosen.slice('every:'.length)) : kept.every,
      from: hourOf($('when-from'), kept.from),
      to: hourOf($('when-to'), kept.to),
    };
    S.when = w;
    $('when-hours').hidden = w.mode !== 'hours';
    schedule.send('set_when', { mode: w.mode, every: w.every, from: w.from, to: w.to }, w);
  }

  function saveLimits() {
    const lim = { up: Number($('lim-up').value), down: Number($('lim-down').value) };
    limits.send('set_limits', { up: lim.up, down: lim.down }, lim);
  }

  function fillRules(rules) {
    $('r-types').value = listOf(rules.types).join(', ');
    $('r-names').value = listOf(rules.names).join(', ');
  }

  function rulesEdited() {
    $('r-save').disabled = false;
    $('r-done').hidden = true;
  }

  async function saveRules() {
    let answer;
    try {
      answer = await invoke('set_rules', {
        types: $('r-types').value,
        names: $('r-names').value,
        maxMb: Number($('r-max').value),
      });
    } catch (_) {
      return;
    }
    if (isObject(answer)) {
      S.rules = answer;
      fillRules(answer);
    }
    $('r-save').disabled = true;
    $('r-done').hidden = false;
  }

  function fillSettings() {
    drawFolders();
    numberChoices($('lim-up'), LIMITS, S.up_kbps, speed);
    numberChoices($('lim-down'), LIMITS, S.down_kbps, speed);
    limits.reset({ up: S.up_kbps, down: S.down_kbps });
    showRoot(textOf(S.root));
    $('root-msg').hidden = true;
    drawPairs();
    if (!isObject(S.when)) S.when = {};
    fillWhen(S.when);
    schedule.reset({ ...S.when });
    $('battery').checked = S.battery === true;
    battery.reset(S.battery === true);
    $('od-box').hidden = S.on_demand !== true && S.on_demand !== false;
    $('ondemand').checked = S.on_demand === true;
    onDemand.reset(S.on_demand === true);
    const rules = isObject(S.rules) ? S.rules : {};
    fillRules(rules);
    numberChoices($('r-max'), SIZES, rules.max_mb, mb);
    $('r-save').disabled = true;
    $('r-done').hidden = true;
    $('alerts').checked = S.alerts === true;
    alerts.reset(S.alerts === true);
    $('login').checked = S.login === true;
    login.reset(S.login === true);
    $('version').textContent = t('version', { v: textOf(S.version) });
    $('update-box').hidden = !(typeof S.update === 'string' && S.update !== '');
  }

  // The blocks stay disabled until this opening's answer is in, so that nothing stale or empty is saved
  // over the person's settings.
  async function openSettings() {
    inSettings = true;
    show('s-settings');
    const mine = ++opening;
    $('set-blocks').disabled = true;
    let answer;
    try {
      answer = await invoke('settings');
    } catch (_) {
      return;
    }
    if (mine !== opening || !isObject(answer)) return;
    S = answer;
    fillSettings();
    $('set-blocks').disabled = false;
  }

  function closeSettings() {
    inSettings = false;
    refresh();
  }

  // ----- set-up screens -----

  const SETUP_ERRORS = { already: 'err_already', folder: 'err_folder' };

  function chooseFolder() {
    invoke('choose_folder').then(
      (path) => {
        if (typeof path === 'string' && path !== '') $('folder').value = path;
      },
      () => {},
    );
  }

  function setupFolder() {
    const err = $('folder-err');
    err.hidden = true;
    invoke('setup', { folder: $('folder').value, lang }).then(refresh, (reason) => {
      const value = refusalText(reason);
      err.textContent = has(SETUP_ERRORS, value) ? t(SETUP_ERRORS[value]) : value;
      err.hidden = false;
    });
  }

  // A sign-in waits for the browser, which may never come up. Once the app says it has waited a
  // while, its button may be pressed again: the app then ends the first sign-in's wait, whose
  // refusal is no news to show.
  let signInTurn = 0;
  let signInButton = null;

  async function signIn(button, wait, err) {
    const turn = ++signInTurn;
    signInButton = button;
    button.disabled = true;
    if (wait) wait.hidden = false;
    if (err) err.hidden = true;
    $('signin-where').hidden = true;
    let refused = null;
    try {
      await invoke('sign_in');
    } catch (reason) {
      refused = reason;
    }
    if (turn !== signInTurn) return;
    signInButton = null;
    if (refused !== null && err) {
      err.textContent = refusalText(refused);
      err.hidden = false;
    }
    button.disabled = false;
    if (wait) wait.hidden = true;
    $('signin-where').hidden = true;
    refresh();
  }

  async function firstPlan() {
    const folder = V.folder;
    if (planFor === folder) return;
    planFor = folder;
    $('first-wait').hidden = false;
    for (const id of ['first-counts', 'first-note', 'first-go', 'first-err']) $(id).hidden = true;
    try {
      const plan = await invoke('first_plan');
      $('c-send').textContent = String(plan.send);
      $('c-fetch').textContent = String(plan.fetch);
      $('c-same').textContent = String(plan.same);
      $('c-both').textContent = String(plan.both);
      $('c-both-row').hidden = plan.both === 0;
      for (const id of ['first-counts', 'first-note', 'first-go']) $(id).hidden = false;
    } catch (reason) {
      planFor = '';
      const err = $('first-err');
      err.textContent = refusalText(reason);
      err.hidden = false;
    }
    $('first-wait').hidden = true;
  }

  function startSyncing() {
    invoke('start').then(refresh, () => {});
  }

  // ----- events -----

  // A pause or resume from the tray, or the end of a pause, reaches the page only as a status. A Paused
  // status, or any other while the View says paused, may mean the pause changed: ask the View for it.
  const pauseMayHaveChanged = (st) => (isObject(st) && st.state === 'Paused') || V.paused === true;

  // Takes the pause and its end from a new View and draws again everything that follows them, on the
  // status screen also while the settings screen is open in front of it.
  async function lookAtPause() {
    let view;
    try {
      view = await invoke('view');
    } catch (_) {
      return;
    }
    if (!isObject(view) || V === null) return;
    V.paused = view.paused;
    V.pause_until = view.pause_until;
    render(shownStatus());
  }

  listen('status', (event) => {
    if (V === null || V.started !== true) return;
    const st = event.payload;
    if (st && st.state === 'SignedOut' && V.signed_in === true) {
      refresh();
      return;
    }
    V.status = st;
    render(st);
    if (pauseMayHaveChanged(st)) lookAtPause();
  });

  // Where the sign-in waits for the user's yes, for a browser of the user's own choosing.
  listen('sign_in', (event) => {
    const p = event.payload;
    if (signInButton === null || !isObject(p)) return;
    if (typeof p.address !== 'string' || !/^https?:\/\//.test(p.address)) return;
    $('signin-addr').textContent = p.address;
    $('signin-where').hidden = false;
    if (p.again === true) signInButton.disabled = false;
  });

  listen('update', (event) => {
    if (V === null) return;
    V.update = event.payload;
    render(shownStatus());
  });

  window.addEventListener('focus', () => {
    if (!inSettings) refresh();
  });

  document.addEventListener('click', (event) => {
    const target = event.target;
    if (target instanceof Element && target.closest('[data-go="download"]')) invoke('open_download').catch(() => {});
  });

  $('choose').addEventListener('click', chooseFolder);
  $('folder-go').addEventListener('click', setupFolder);
  $('signin').addEventListener('click', () => signIn($('signin'), $('signin-wait'), $('signin-err')));
  $('first-go').addEventListener('click', startSyncing);
  $('open').addEventListener('click', () => invoke('open_folder').catch(() => {}));
  $('now').addEventListener('click', () => invoke('sync_now').catch(() => {}));
  $('pause').addEventListener('click', pauseClicked);
  $('pause-for').addEventListener('click', pauseChosen);
  $('ask-keep').addEventListener('click', () => answerHeld(false));
  $('ask-remove').addEventListener('click', () => answerHeld(true));
  $('signout').addEventListener('click', () => invoke('sign_out').then(refresh, () => {}));
  $('signin-again').addEventListener('click', () => signIn($('signin-again'), null, null));
  $('to-settings').addEventListener('click', openSettings);

  $('set-back').addEventListener('click', closeSettings);
  $('root-move').addEventListener('click', moveRoot);
  $('pair-add').addEventListener('click', addPair);
  $('folders').addEventListener('change', folderChanged);
  $('fold-save').addEventListener('click', saveFolders);
  for (const id of ['when', 'when-from', 'when-to']) $(id).addEventListener('change', saveWhen);
  $('battery').addEventListener('change', () => battery.send('set_battery', { on: $('battery').checked }, $('battery').checked));
  $('ondemand').addEventListener('change', () => onDemand.send('set_on_demand', { on: $('ondemand').checked }, $('ondemand').checked));
  $('alerts').addEventListener('change', () => alerts.send('set_alerts', { on: $('alerts').checked }, $('alerts').checked));
  $('login').addEventListener('change', () => login.send('set_login', { on: $('login').checked }, null, (on) => on === true));
  $('r-types').addEventListener('input', rulesEdited);
  $('r-names').addEventListener('input', rulesEdited);
  $('r-max').addEventListener('change', rulesEdited);
  $('r-save').addEventListener('click', saveRules);
  $('lim-up').addEventListener('change', saveLimits);
  $('lim-down').addEventListener('change', saveLimits);

  // A test bridge may ask for the page's helpers; the app's own bridge has no such function.
  if (typeof bridge.expose === 'function') {
    bridge.expose({
      W,
      t,
      words,
      show,
      refresh,
      speed,
      mb,
      bytes,
      clock,
      hourName,
      files,
      opts,
      doing,
      reason,
      waitNote,
      render,
      recognised: { STATE_KEYS, NOTES, NOTE_STARTS, REASONS, REASON_STARTS, WAITS },
      state: () => ({ lang, inSettings, planFor, hasView: V !== null, lastReport, S }),
    });
  }

  refresh();
})();
