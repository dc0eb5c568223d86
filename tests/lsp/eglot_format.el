;;; eglot_format.el --- format the file named on the command line through eglot  -*- lexical-binding: t -*-
;; emacs --batch -q -l eglot_format.el FILE, with QEL_FORMAT naming the server's
;; program (-q, not -Q: Debian's site files make the installed elpa-eglot loadable).
;; Exits 0 once the buffer is formatted through the server and saved.
(require 'eglot)

(defun qel-fail (format-string &rest args)
  (princ (concat "eglot test: " (apply #'format format-string args) "\n") #'external-debugging-output)
  (kill-emacs 1))

;; With QEL_COMMENTS set, the options go as the README's snippet gives them.
(setq eglot-server-programs
      `((c-mode ,(getenv "QEL_FORMAT") "--lsp"
                ,@(when (member (getenv "QEL_COMMENTS") '("1"))
                    '(:initializationOptions (:qelFormat (:comments t)))))))
(setq eglot-sync-connect 10 eglot-connect-timeout 20)
(condition-case err
    (let ((file (car command-line-args-left)))
      (setq command-line-args-left nil)
      (find-file file)
      (unless (derived-mode-p 'c-mode) (c-mode))
      (call-interactively #'eglot)
      (unless (eglot-current-server) (qel-fail "no server for %s" file))
      (eglot-format-buffer)
      (save-buffer)
      (let ((eglot-autoreconnect nil)) (eglot-shutdown (eglot-current-server)))
      (kill-emacs 0))
  (error (qel-fail "%S" err)))
