<?xml version="1.0" encoding="windows-1252"?>
<!-- Shows the error log "vrerror.xml" as an HTML report, newest error first. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="windows-1252" indent="yes"/>

  <xsl:template match="/">
    <html>
      <head>
        <title>VRX Error Log Report</title>
        <style type="text/css">
          body { font-family: Verdana, Arial, sans-serif; font-size: 9pt; }
          h1 { font-size: 14pt; }
          table.error { border-collapse: collapse; margin-bottom: 18pt; width: 100%; }
          table.error td { border: 1px solid #a0a0a0; padding: 2pt 4pt; vertical-align: top; }
          td.label { background: #e8e8e8; font-weight: bold; width: 14em; white-space: nowrap; }
          td.message { white-space: pre-wrap; }
          table.tasks { border-collapse: collapse; }
          table.tasks th, table.tasks td { border: 1px solid #c0c0c0; padding: 1pt 4pt; }
          ol.steps { margin: 0; padding-left: 2em; }
        </style>
      </head>
      <body>
        <h1>VRX Error Log Report</h1>
        <p><xsl:value-of select="count(ErrorLog/Error)"/> error(s), newest first.</p>
        <xsl:apply-templates select="ErrorLog/Error">
          <xsl:sort select="@Date" order="descending"/>
          <xsl:sort select="@Time" order="descending"/>
        </xsl:apply-templates>
      </body>
    </html>
  </xsl:template>

  <xsl:template name="row">
    <xsl:param name="label"/>
    <xsl:param name="value"/>
    <tr><td class="label"><xsl:value-of select="$label"/></td><td><xsl:value-of select="$value"/></td></tr>
  </xsl:template>

  <xsl:template match="Error">
    <table class="error">
      <xsl:call-template name="row">
        <xsl:with-param name="label">System</xsl:with-param>
        <xsl:with-param name="value" select="System"/>
      </xsl:call-template>
      <xsl:call-template name="row">
        <xsl:with-param name="label">Date</xsl:with-param>
        <xsl:with-param name="value" select="@Date"/>
      </xsl:call-template>
      <xsl:call-template name="row">
        <xsl:with-param name="label">Time</xsl:with-param>
        <xsl:with-param name="value" select="@Time"/>
      </xsl:call-template>
      <xsl:call-template name="row">
        <xsl:with-param name="label">User</xsl:with-param>
        <xsl:with-param name="value" select="User"/>
      </xsl:call-template>
      <xsl:call-template name="row">
        <xsl:with-param name="label">Computer Name</xsl:with-param>
        <xsl:with-param name="value" select="ComputerName"/>
      </xsl:call-template>
      <xsl:if test="ServerName">
        <xsl:call-template name="row">
          <xsl:with-param name="label">Server Name</xsl:with-param>
          <xsl:with-param name="value" select="ServerName"/>
        </xsl:call-template>
      </xsl:if>
      <tr>
        <td class="label">Error Number</td>
        <td>
          <xsl:for-each select="ErrorNumber/@VRX | ErrorNumber/@Location | ErrorNumber/@isam |
                                ErrorNumber/@uerr | ErrorNumber/@Ctree | ErrorNumber/@Windows">
            <xsl:if test="position() &gt; 1"> - </xsl:if>
            <xsl:value-of select="."/>
          </xsl:for-each>
        </td>
      </tr>
      <xsl:call-template name="row">
        <xsl:with-param name="label">File Name</xsl:with-param>
        <xsl:with-param name="value" select="FileName"/>
      </xsl:call-template>
      <xsl:call-template name="row">
        <xsl:with-param name="label">Source File</xsl:with-param>
        <xsl:with-param name="value" select="SourceFile"/>
      </xsl:call-template>
      <xsl:if test="ThreadName">
        <xsl:call-template name="row">
          <xsl:with-param name="label">Thread Name</xsl:with-param>
          <xsl:with-param name="value" select="ThreadName"/>
        </xsl:call-template>
      </xsl:if>
      <xsl:call-template name="row">
        <xsl:with-param name="label">File Handler</xsl:with-param>
        <xsl:with-param name="value" select="FileHandler"/>
      </xsl:call-template>
      <xsl:call-template name="row">
        <xsl:with-param name="label">Release Date</xsl:with-param>
        <xsl:with-param name="value" select="System/@ReleaseDate"/>
      </xsl:call-template>
      <xsl:call-template name="row">
        <xsl:with-param name="label">Version</xsl:with-param>
        <xsl:with-param name="value" select="System/@VersionNumber"/>
      </xsl:call-template>
      <xsl:if test="LocalInstallDir">
        <xsl:call-template name="row">
          <xsl:with-param name="label">Local Install Directory</xsl:with-param>
          <xsl:with-param name="value" select="LocalInstallDir"/>
        </xsl:call-template>
      </xsl:if>
      <xsl:if test="string(InitialWorkingDirectory) != string(CurrentWorkingDirectory)">
        <xsl:call-template name="row">
          <xsl:with-param name="label">Initial Working Directory</xsl:with-param>
          <xsl:with-param name="value" select="InitialWorkingDirectory"/>
        </xsl:call-template>
        <xsl:call-template name="row">
          <xsl:with-param name="label">Current Working Directory</xsl:with-param>
          <xsl:with-param name="value" select="CurrentWorkingDirectory"/>
        </xsl:call-template>
      </xsl:if>
      <tr>
        <td class="label">Error Message</td>
        <td class="message"><xsl:value-of select="Message/Text"/></td>
      </tr>
      <xsl:if test="Message/uerr">
        <tr>
          <td class="label">uerr and sysiocod</td>
          <td><xsl:value-of select="Message/uerr"/> - <xsl:value-of select="Message/sysiocod"/></td>
        </tr>
      </xsl:if>
      <xsl:if test="Message/TaskID">
        <xsl:call-template name="row">
          <xsl:with-param name="label">Task ID</xsl:with-param>
          <xsl:with-param name="value" select="Message/TaskID"/>
        </xsl:call-template>
      </xsl:if>
      <xsl:for-each select=".//AdditionalInformation">
        <tr>
          <td class="label">Additional Information</td>
          <td class="message">
            <xsl:for-each select="Message">
              <div><xsl:value-of select="."/></div>
            </xsl:for-each>
            <xsl:for-each select="*[not(self::Message) and not(self::LockInformation) and
                                    not(self::LockTraceback) and not(self::ActiveTasks)]">
              <div><xsl:value-of select="name()"/>: <xsl:value-of select="."/></div>
            </xsl:for-each>
          </td>
        </tr>
      </xsl:for-each>
      <xsl:for-each select=".//LockInformation">
        <tr>
          <td class="label">Lock held by</td>
          <td>
            <div>User: <xsl:value-of select="@User"/></div>
            <div>Login Number: <xsl:value-of select="@LoginNumber"/></div>
            <div>Locked at: <xsl:value-of select="@LockTime"/></div>
            <div>Lock Traceback Path: <xsl:value-of select="../LockTraceback"/></div>
          </td>
        </tr>
      </xsl:for-each>
      <tr>
        <td class="label">Traceback Path</td>
        <td>
          <ol class="steps">
            <xsl:for-each select="TracebackPath/step">
              <li><xsl:value-of select="."/></li>
            </xsl:for-each>
          </ol>
        </td>
      </tr>
      <xsl:if test=".//ActiveTasks/task">
        <tr>
          <td class="label">Active Tasks</td>
          <td>
            <table class="tasks">
              <tr><th>System</th><th>User</th><th>Login Number</th><th>Cmd</th><th>Task</th></tr>
              <xsl:for-each select=".//ActiveTasks/task">
                <tr>
                  <td><xsl:value-of select="@System"/></td>
                  <td><xsl:value-of select="@User"/></td>
                  <td><xsl:value-of select="@LoginNumber"/></td>
                  <td><xsl:value-of select="@Cmd"/></td>
                  <td><xsl:value-of select="."/></td>
                </tr>
              </xsl:for-each>
            </table>
          </td>
        </tr>
      </xsl:if>
    </table>
  </xsl:template>
</xsl:stylesheet>
